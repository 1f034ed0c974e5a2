#include "zuqprobe/upload_modes.h"

#include <chrono>
#include <memory>
#include <optional>

#include "zuq/bucket.h"
#include "zuq/option.h"
#include "zuqprobe/duration.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/local_files.h"
#include "zuqprobe/progress.h"
#include "zuqprobe/report.h"
#include "zuqprobe/transfer_records.h"
#include "zuqprobeinterface/filecheck.h"

namespace zuqprobe {

namespace {

using Clock = std::chrono::steady_clock;  // an interval must not follow wall-clock jumps

// Each mode words the removal of its test object in the log its own way.
enum class DeleteWording { kNormal, kAppend, kMultipart };

// Deletes the test object directly on the library. The outcome goes to the log only: a test
// object left behind does not make the upload a failure.
void deleteTestObject(const zuq::Bucket& bucket, const std::string& name, DeleteWording wording,
                      const Run& run) {
  const std::string trouble = "删除Object( " + name + "异常";
  writeLog(run, wording == DeleteWording::kNormal ? "删除Object(" + name + " )......"
                                                  : "正在删除Object (" + name + ")......");
  if (bucket.DeleteObject(name).ok()) {
    writeLog(run, "成功");
    writeLogRaw(run, "\r\n");
    return;
  }
  if (wording == DeleteWording::kNormal) writeLog(run, trouble);
  writeLog(run, "失败");
  writeLogRaw(run, "\r\n");
  if (wording == DeleteWording::kMultipart) writeLog(run, trouble);
}

// Leaves what the driver reports about a finished transfer in the run globals. `sized` is the
// open file to measure, or null when it could not be opened.
void recordTransfer(zuqprobeinterface::IFileSystem& fs, zuq::File* sized, int64_t num,
                    const std::string& objectName, Clock::duration elapsed) {
  OBJECTNAME = objectName;
  zuq::Result<std::string> size =
      sized ? FileSize(fs, *sized, num) : zuq::Result<std::string>{"", zuq::Error::Text("")};
  FILETIME = durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  FILESIZE = size.ok() ? size.value : kUnknownFileSize;
}

std::chrono::nanoseconds ns(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

constexpr RecordedGroup::Kind kTransfer = RecordedGroup::Kind::kTransfer;

// The probe stores, and then deletes, an object of its own: a name that is already taken holds
// the customer's data, so the stage stops before anything changes. Only a clear "exists" stops
// it; a refused or lost question leaves the upload to find out what the service allows. Not
// timed and not recorded: the answer changes nothing in the bucket.
ProbeResult refuseExistingObject(const zuq::Bucket& bucket, const std::string& objectName) {
  zuq::Result<bool> exists = bucket.IsObjectExist(objectName);
  if (!exists.ok() || !exists.value) return std::nullopt;
  return zuqProbeError(kObjectExistsTitle, objectExistsAdvice(bucket.BucketName, objectName));
}

}  // namespace

std::string objectExistsAdvice(const std::string& bucketName, const std::string& objectName) {
  return "Bucket(" + bucketName + ")中已存在Object(" + objectName +
         ")，上传检测会覆盖并删除它，请用-o(--object)指定一个Bucket中不存在的Object名称";
}

ProbeResult normalUpLoad(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                         const std::string& accessKeyID, const std::string& accessKeySecret,
                         const std::string& filePath, const std::string& objectName,
                         const std::string& bucketName, const Run& run) {
  zuq::Result<zuq::Bucket> h = zuqprobeinterface::openBucket(
      ifilesystem, endPoint, accessKeyID, accessKeySecret, CNAME, bucketName, run.records);
  if (!h.ok()) return zuqProbeError(h.err);

  if (!zuqprobeinterface::checkFileIsExist(filePath)) {
    return zuqProbeError("需要上传的文件不存在", "请检查filePath(" + filePath + ")是否正确");
  }
  zuq::Result<std::unique_ptr<zuq::File>> opened = ifilesystem.OsOpen(filePath);
  if (!opened.ok()) {
    return zuqProbeError("文件打开出现异常", "请检查filePath(" + filePath + ")是否正确");
  }
  zuq::File& src = *opened.value;  // closed when `opened` goes out of scope
  if (ProbeResult err = refuseExistingObject(h.value, objectName)) return err;

  Clock::duration elapsed{};
  {
    RecordedStage stage(run, kTransfer, "文件上传(normal)");
    TransferProgress progress(run, true, local_files::sizeOf(filePath), 0);
    const Clock::time_point start = Clock::now();
    zuq::Error err = ifilesystem.BucketPutObject(h.value, objectName, src);
    elapsed = Clock::now() - start;
    if (err) return zuqProbeError(err);
    stage.measured(ns(elapsed));
  }

  deleteTestObject(h.value, objectName, DeleteWording::kNormal, run);
  recordTransfer(ifilesystem, &src, 1, objectName, elapsed);
  return std::nullopt;
}

ProbeResult appendUpload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& Endpoint,
                         const std::string& AcesskeyID, const std::string& Accesskeysecret,
                         const std::string& mybucket, const std::string& myobject,
                         const std::string& localFile, const Run& run) {
  zuq::Result<zuq::Bucket> h = zuqprobeinterface::openBucket(
      ifilesystem, Endpoint, AcesskeyID, Accesskeysecret, CNAME, mybucket, run.records);
  if (!h.ok()) return zuqProbeError(h.err);
  const zuq::Bucket& bucket = h.value;

  zuq::Result<std::unique_ptr<zuq::File>> first = local_files::openForReading(localFile);
  if (!first.ok()) {
    return zuqProbeError("文件打开异常", "请检测参数localFile(" + localFile + ")是否正确");
  }
  // Asked before the removal of an earlier object below, which would otherwise take it.
  if (ProbeResult err = refuseExistingObject(bucket, myobject)) return err;

  zuq::Result<std::unique_ptr<zuq::File>> second;
  Clock::duration elapsed{};
  {
    // The timed span holds the removal of an earlier object as well, so its request is shown.
    RecordedStage stage(run, kTransfer, "文件上传(append)");
    const int64_t size = local_files::sizeOf(localFile);
    TransferProgress progress(
        run, true, size < 0 ? -1 : 2 * size + static_cast<int64_t>(sizeof kAppendFiller - 1), 0);
    const Clock::time_point start = Clock::now();
    // An object of that name left by an earlier run would refuse appends at position 0.
    if (zuq::Error err = ifilesystem.BucketDeleteObject(bucket, myobject)) {
      return zuqProbeError(err);
    }

    zuq::Result<int64_t> next = ifilesystem.BucketAppendObject(myobject, *first.value, bucket, 0);
    if (!next.ok()) return zuqProbeError(next.err);

    zuq::BytesReader filler(kAppendFiller);
    next = ifilesystem.BucketAppendObject(myobject, filler, bucket, next.value);
    if (!next.ok()) return zuqProbeError(next.err);

    second = ifilesystem.OsOpen(localFile);
    if (!second.ok()) {
      return zuqProbeError("需要上传的文件打开异常",
                           "请检测参数localFile(" + localFile + ")是否正确");
    }
    next = ifilesystem.BucketAppendObject(myobject, *second.value, bucket, next.value);
    if (!next.ok()) return zuqProbeError(next.err);
    elapsed = Clock::now() - start;
    stage.measured(ns(elapsed));
  }

  deleteTestObject(bucket, myobject, DeleteWording::kAppend, run);
  // Two copies of the file were sent; the filler is not counted.
  recordTransfer(ifilesystem, second.value.get(), 2, myobject, elapsed);
  return std::nullopt;
}

ProbeResult multipartUpload(zuqprobeinterface::IFileSystem& ifilesystem,
                            const std::string& Endpoint, const std::string& AcesskeyID,
                            const std::string& Accesskeysecret, const std::string& mybucket,
                            const std::string& myobject, const std::string& localFile,
                            const Run& run) {
  zuq::Result<zuq::Bucket> h = zuqprobeinterface::openBucket(
      ifilesystem, Endpoint, AcesskeyID, Accesskeysecret, CNAME, mybucket, run.records);
  if (!h.ok()) return zuqProbeError(h.err);
  const zuq::Bucket& bucket = h.value;
  if (ProbeResult err = refuseExistingObject(bucket, myobject)) return err;

  Clock::duration elapsed{};
  {
    RecordedStage stage(run, kTransfer, "文件上传(multipart)");
    const int64_t size = local_files::sizeOf(localFile);
    TransferProgress progress(
        run, true, size,
        size < 0 ? 0 : static_cast<int>((size + kMultipartPartSize - 1) / kMultipartPartSize));
    const Clock::time_point start = Clock::now();
    // An empty checkpoint path puts the checkpoint next to the file, as localFile + ".cp".
    zuq::Error err =
        bucket.UploadFile(myobject, localFile, kMultipartPartSize,
                          {zuq::Routines(kMultipartRoutines), zuq::Checkpoint(true, "")});
    elapsed = Clock::now() - start;
    if (err) return zuqProbeError(err);
    stage.measured(ns(elapsed));
  }

  deleteTestObject(bucket, myobject, DeleteWording::kMultipart, run);

  ProbeResult result;
  zuq::Result<std::unique_ptr<zuq::File>> sized = local_files::openForReading(localFile);
  if (!sized.ok()) {
    result = zuqProbeError("文件打开异常", "请检查参数localFile(" + localFile + ")是否正确");
  }
  recordTransfer(ifilesystem, sized.ok() ? sized.value.get() : nullptr, 1, myobject, elapsed);
  return result;
}

}  // namespace zuqprobe
