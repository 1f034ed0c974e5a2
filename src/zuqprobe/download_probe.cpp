/*
 * Carries a download-by-name run through three console steps: argument and save-path checks,
 * network checks against the bucket host, and the download itself. getFile passes the local path
 * settled by filePathCheck to a DownloadFile. normalDownload writes the object into that file's
 * new file inside a recorded transfer stage, then commits it over the local path. The run globals
 * set here are read afterwards; the driver prints LOCALFILE and OBJECTNAME after a success. Every
 * failure returns at once as a ProbeResult.
 */
#include "zuqprobe/download_probe.h"

#include <chrono>
#include <memory>

#include "platform/path.h"
#include "zuq/bucket.h"
#include "zuq/io.h"
#include "zuq/shown_text.h"
#include "zuqprobe/duration.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/local_files.h"
#include "zuqprobe/network.h"
#include "zuqprobe/network_details.h"
#include "zuqprobe/progress.h"
#include "zuqprobe/report.h"
#include "zuqprobe/transfer_records.h"
#include "zuqprobe/upload_probe.h"
#include "zuqprobeinterface/filecheck.h"
#include "zuqprobeinterface/logfile.h"

namespace zuqprobe {

namespace {

// Advice title that urlNilZuqDownload appends to argument-check and endpoint-resolution failures.
constexpr char kByNameTitle[] = "WithOutUrl Download";

// A device, pipe or socket at the save path is refused: removing or emptying it (as root,
// "-t /dev/null") would harm the system, and writing into a pipe could wait forever.
ProbeResult notRegularSaveFile(const std::string& localFile) {
  // Only a path the interface reports as special is refused here; anything else passes on to later
  // steps.
  if (!zuqprobeinterface::checkFileIsSpecial(localFile)) return std::nullopt;
  return zuqProbeError("本地保存文件检测异常",
                       "参数-t(" + localFile +
                           ")指向的不是普通文件(可能是设备、管道或套接字)，下载不会删除、清空或"
                           "写入它，请指定一个普通文件或目录");
}

}  // namespace

ProbeResult urlNilZuqDownload(const std::string& accessKeyID, const std::string& accessKeySecret,
                              const std::string& bucketName, const std::string& endPoint,
                              const std::string& objectName,
                              const std::string& ObjectDownFileSavePath,
                              const std::string& netChechIP, const Run& run) {
  // A line break first separates the probe's console lines from what came before.
  outputResultInfo(run, {"\r\n"});
  // No line end is written here: every way out of this step calls printStepMark with its outcome.
  run.console.write("正在对参数进行基本检测......");
  // The check's own advice comes first and the kByNameTitle entry is appended after it, e.g.
  // ("参数检测问题","AccessKeyID 不能为空!") then ("WithOutUrl Download", …).
  if (ProbeResult err = downloadArgumentCheck(accessKeyID, accessKeySecret, bucketName, endPoint)) {
    printStepMark(run, false);
    err->add(kByNameTitle, "输入的参数存在问题");
    return err;
  }
  // This runs before any request, so a device or pipe path fails with no service contact; no
  // kByNameTitle advice is added.
  if (ProbeResult err = saveTargetCheck(ObjectDownFileSavePath)) {
    printStepMark(run, false);
    return err;
  }
  // The resolved host is needed below to build the bucket's request host.
  HostResult endpoint = ProcessPingEndPoint(endPoint);
  if (endpoint.err) {
    printStepMark(run, false);
    endpoint.err->add(kByNameTitle, "EndPoint解析错误,请输入正确的EndPoint地址");
    return endpoint.err;
  }
  printStepMark(run, true);

  run.console.write("正在进行网络检测......");
  // A bad check address fails the network step with only its own advice.
  HostResult check = splitCheckAddress(netChechIP);
  if (check.err) {
    printStepMark(run, false);
    return check.err;
  }
  const std::string bucketHost = bucketRequestHost(bucketName, endPoint, endpoint.host, CNAME);
  startNetworkDetails(run, bucketHost, endPoint, check.host);
  if (ProbeResult err = NetPingProcess(bucketHost, check.host, run)) {
    printStepMark(run, false);
    return err;
  }
  // The HTTP check uses the endpoint's own scheme against the bucket host.
  HttpCheck http = httpCheck(schemeOf(endPoint), bucketHost, run);
  if (ProbeResult err = std::move(http.err)) {
    printStepMark(run, false);
    // MaskSecrets keeps any secret written into the endpoint out of the advice text.
    err->add("网络检测(HTTP)异常",
             "EndPoint(" + zuq::MaskSecrets(endPoint) + ")访问错误,请输入正确的EndPoint");
    addAnsweredByAdvice(*err, http);
    // The library error is cleared, so the record carries only its advice entries.
    err->ZuqError = zuq::Error();
    return err;
  }
  printStepMark(run, true);

  run.console.write("正在进行文件下载......");
  // A fresh LogFile is the file-system seam for the download; tests call getFile with their own
  // seam instead.
  zuqprobeinterface::LogFile seam;
  ProbeResult result = getFile(seam, endPoint, accessKeyID, accessKeySecret, bucketName, objectName,
                               ObjectDownFileSavePath, run);
  // The step counts as passed exactly when getFile returns no error.
  printStepMark(run, !result);
  return result;
}

ProbeResult downloadArgumentCheck(const std::string& accessKeyID,
                                  const std::string& accessKeySecret, const std::string& bucketName,
                                  const std::string& endPoint) {
  constexpr char kTitle[] = "参数检测问题";
  // Checked in order, so only the first empty value is reported; for example, empty id and key
  // give the AccessKeyID message.
  if (accessKeyID.empty()) return zuqProbeError(kTitle, "AccessKeyID 不能为空!");
  if (accessKeySecret.empty()) return zuqProbeError(kTitle, "AccessKeySecret 不能为空！");
  if (bucketName.empty()) return zuqProbeError(kTitle, "BucketName 不能为空！");
  if (endPoint.empty()) return zuqProbeError(kTitle, "EndPoint 不能为空！");
  // With all four values present, checkBucket decides; "-abc" fails its rule for the first
  // character.
  return checkBucket(bucketName);
}

ProbeResult getFile(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                    const std::string& accessKeyID, const std::string& accessKeySecret,
                    const std::string& myBucket, const std::string& myObject,
                    const std::string& ObjectDownFileSavePath, const Run& run) {
  std::string object = myObject;
  if (object.empty()) {
    // The name is the prefix followed by 14 digits of local time, e.g. "zuqprobeTestDownload" plus
    // those digits.
    object = kTestObjectPrefix + timeStamp();
    // Written without a line end: "失败" or "成功\r\n" completes the line.
    writeLog(run, "创建临时的Object(" + object + ")......");
    // The upload comes before the save path is looked at, so a failed upload leaves no local file
    // and LOCALFILE untouched.
    if (ProbeResult err =
            strUpload(ifilesystem, endPoint, accessKeyID, accessKeySecret, myBucket, object)) {
      writeLog(run, "失败");
      return err;
    }
    writeLog(run, "成功\r\n");
  }

  // An empty getfilename makes a save path without a file name fall back to the generated default
  // name.
  LocalFileResult local = filePathCheck(ObjectDownFileSavePath, "");
  if (local.err) {
    local.err->add("参数检测异常",
                   "文件路径不正确！参数-t(" + ObjectDownFileSavePath +
                       ")，本地保存下载文件的路径错误。该参数可以不写，默认下载到当前目录，"
                       "但写了一定要正确！");
    return local.err;
  }
  // LOCALFILE is set before the download, so it stays set even when the download fails.
  LOCALFILE = local.localFile;

  // The object goes into a new file beside the local file. The log tells of it when the local
  // file is new; an existing one stays as it is until the whole object has replaced it.
  const bool missing = !zuqprobeinterface::checkFileIsExist(local.localFile);
  if (missing) writeLog(run, "创建临时文件：" + local.localFile + "......");
  zuq::Result<std::unique_ptr<DownloadFile>> created = DownloadFile::create(local.localFile);
  if (missing) writeLog(run, created.ok() ? "成功\r\n" : "失败\r\n");
  // The creation error itself is dropped; the advice names the save path as the user gave it.
  if (!created.ok()) {
    return zuqProbeError("文件创建失败", "尝试提供新的--to(" + ObjectDownFileSavePath + ") \r\n");
  }
  return normalDownload(ifilesystem, endPoint, accessKeyID, accessKeySecret, myBucket, object,
                        *created.value, run);
}

ProbeResult strUpload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                      const std::string& accessKeyID, const std::string& accessKeySecret,
                      const std::string& myBucket, const std::string& myobject) {
  // The test object is put in place before the run's stages: its request is not recorded.
  zuq::Result<zuq::Bucket> bucket = zuqprobeinterface::openBucket(
      ifilesystem, endPoint, accessKeyID, accessKeySecret, CNAME, myBucket, nullptr);
  // Any library failure is wrapped with no advice of its own.
  if (!bucket.ok()) return zuqProbeError(bucket.err);
  zuq::BytesReader content(kTestObjectContent);
  if (zuq::Error err = bucket.value.PutObject(myobject, content)) return zuqProbeError(err);
  return std::nullopt;
}

ProbeResult saveTargetCheck(const std::string& path) {
  // Without a file name the file gets a new, generated name.
  if (platform::splitPath(path).second.empty()) return std::nullopt;
  return notRegularSaveFile(path);
}

LocalFileResult filePathCheck(const std::string& path, const std::string& getfilename) {
  auto [dir, name] = platform::splitPath(path);
  // A bare file name has no directory part and skips this check; the error quotes the directory as
  // split, e.g. "nope/" for "nope/f.bin".
  if (!dir.empty() && !zuqprobeinterface::checkFileIsExist(dir)) {
    return {"", zuqProbeError("路径不存在", "请检查路径(" + path + ")中的目录(" + dir + ")不存在")};
  }
  if (ProbeResult err = saveTargetCheck(path)) return {"", std::move(err)};
  if (dir.empty()) {
    // This can fail when the working directory has been removed under the running program.
    zuq::Result<std::string> wd = local_files::workingDirectory();
    if (!wd.ok()) return {"", zuqProbeError("调用底层sdk出错", "获取当前路径出错")};
    dir = wd.value;
  }
  // Recorded before the fallbacks, because only a name taken from getfilename or generated still
  // needs the special-file check below.
  const bool named = !name.empty();
  if (name.empty()) name = getfilename;
  if (name.empty()) name = kDefaultLocalFilePrefix + timeStamp();
  std::string local = platform::joinPath(dir, name);
  // A name from the URL may meet a device or pipe in the save directory as well.
  if (!named) {
    if (ProbeResult err = notRegularSaveFile(local)) return {"", std::move(err)};
  }
  return {std::move(local), std::nullopt};
}

ProbeResult normalDownload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                           const std::string& accessKeyID, const std::string& accessKeySecret,
                           const std::string& myBucket, const std::string& myObject,
                           DownloadFile& localFile, const Run& run) {
  // Unlike strUpload, this bucket is given run.records, so the download's requests are recorded.
  zuq::Result<zuq::Bucket> bucket = zuqprobeinterface::openBucket(
      ifilesystem, endPoint, accessKeyID, accessKeySecret, CNAME, myBucket, run.records);
  if (!bucket.ok()) return zuqProbeError(bucket.err);

  // Declared outside the block so they outlive the stage, which ends at the closing brace.
  std::chrono::steady_clock::duration span{};
  zuq::Result<std::string> size;
  {
    RecordedStage stage(run, RecordedGroup::Kind::kTransfer, "文件下载");
    TransferProgress progress(run, false, -1, 0);
    const auto start = std::chrono::steady_clock::now();
    zuq::Error err = bucket.value.GetObjectToWriter(myObject, localFile.file());
    // Measured on the file written, which is closed once it has taken the local file's name.
    if (!err) size = FileSize(ifilesystem, localFile.file(), 1);
    // Commit happens only after a full download; on failure, the DownloadFile owned by getFile
    // removes its new file when destroyed.
    if (!err) err = localFile.commit();
    // The span covers download, size query and commit.
    span = std::chrono::steady_clock::now() - start;
    // Returning here ends the stage without a measurement.
    if (err) return zuqProbeError(err);
    stage.measured(std::chrono::duration_cast<std::chrono::nanoseconds>(span));
  }

  // With OBJECTNAME empty, myObject is deleted from the bucket and its name stored in OBJECTNAME
  // for the driver's result line.
  if (OBJECTNAME.empty()) {
    writeLog(run, "删除临时创建的object(" + myObject + ")......");
    zuq::Error deleted = bucket.value.DeleteObject(myObject);
    // A failed delete is only logged; the download still counts as a success.
    writeLog(run, deleted ? "失败 \r\n" : "成功 \r\n");
    OBJECTNAME = myObject;
  }

  // A failed size query does not fail the download; the size is shown as kUnknownFileSize instead.
  FILESIZE = size.ok() ? size.value : kUnknownFileSize;
  FILETIME = durationText(span);
  return std::nullopt;
}

}  // namespace zuqprobe
