/*
 * Runs the upload probe as a chain of stages: the mode check, the argument check (which also picks
 * the local file and object name, writing a temporary test file when no --src is given), endpoint
 * parsing, the network and HTTP checks, and then the transfer in the chosen mode. A failing stage
 * prints a failure mark and returns its error at once. Every failing way out after the mode check,
 * and the end of the transfer, goes through deleteTempFile. deleteTempFile removes the file only
 * when the global ISTEMPCREATE is set, and getUploadFilePath sets or clears that flag, so it must
 * run before any removal in the same probe.
 */
#include "zuqprobe/upload_probe.h"

#include <memory>

#include "platform/path.h"
#include "zuq/io.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/local_files.h"
#include "zuqprobe/network.h"
#include "zuqprobe/network_details.h"
#include "zuqprobe/report.h"
#include "zuqprobe/upload_modes.h"
#include "zuqprobeinterface/filecheck.h"
#include "zuqprobeinterface/logfile.h"

namespace zuqprobe {

namespace {

constexpr char kArgumentTitle[] = "参数检测异常";
constexpr char kBucketTitle[] = "Bucket检测异常";

// An empty mode counts as normal. The comparison is case-sensitive, so "Normal" or "APPEND" fail.
bool knownMode(const std::string& mode) {
  return mode.empty() || mode == "normal" || mode == "append" || mode == "multipart";
}

// The object name a --src path gives when none was asked for: what follows its last "/".
std::string baseName(const std::string& path) {
  // With no "/" the whole path is the name: "dir/sub/a.txt" gives "a.txt", and "a.txt" stays
  // "a.txt". A backslash is not a separator, so "C:\dir\a.txt" stays whole.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProbeResult uploadZuq(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& accessKeyID,
                      const std::string& accessKeySecret, const std::string& bucketName,
                      const std::string& endPoint, const std::string& objectName,
                      const std::string& fileUploadPath, const std::string& fileUploadMode,
                      const std::string& netChechIP, const Run& run) {
  outputResultInfo(run, {"\r\n"});
  run.console.write("正在对上传的参数进行解析......");

  // The mode is checked before any argument or file, so a bad mode prints no step mark and leaves
  // nothing to remove.
  if (!knownMode(fileUploadMode)) {
    return zuqProbeError("-m(--node)检测异常",
                         "(" + fileUploadMode + ")不是正确的上传模式，请选择合适的上传模式");
  }

  UploadTarget target = uploadArgumentCheck(ifilesystem, endPoint, accessKeyID, accessKeySecret,
                                            bucketName, fileUploadPath, objectName, run);
  const std::string& argFilePath = target.argFilePath;
  // Only a bucket-name failure comes back with a written test file; earlier failures carry an
  // empty path. The existence check keeps the removal line out of the log when no file was made.
  if (target.err) {
    printStepMark(run, false);
    if (zuqprobeinterface::checkFileIsExist(argFilePath)) deleteTempFile(argFilePath, run);
    return target.err;
  }

  HostResult endpointHost = ProcessPingEndPoint(endPoint);
  if (endpointHost.err) {
    printStepMark(run, false);
    // The parser's own error is reset, so the result holds no underlying error. The endpoint
    // advice is appended after whatever suggestions that error already carries.
    zuqProbeError err = std::move(*endpointHost.err);
    err.ZuqError = zuq::Error();
    err.add("EndPoint参数检测异常", "EndPoint(" + ENDPOINT + ")解析错误,请输入正确的EndPoint地址");
    deleteTempFile(argFilePath, run);
    return err;
  }
  const std::string& endpointPath = endpointHost.host;
  printStepMark(run, true);

  run.console.write("正在进行网络检测......");
  // A bad check address fails after the network text is printed, so the failure mark follows it.
  HostResult checkHost = splitCheckAddress(netChechIP);
  if (checkHost.err) {
    printStepMark(run, false);
    deleteTempFile(argFilePath, run);
    return checkHost.err;
  }
  // The network details are started before the ping, which gets the endpoint host and the check
  // host split out above.
  startNetworkDetails(run, endpointPath, endPoint, checkHost.host);
  if (ProbeResult err = NetPingProcess(endpointPath, checkHost.host, run)) {
    printStepMark(run, false);
    deleteTempFile(argFilePath, run);
    return err;
  }
  // The HTTP check uses the endpoint's own scheme with the parsed host.
  HttpCheck http = httpCheck(schemeOf(endPoint), endpointPath, run);
  if (ProbeResult err = std::move(http.err)) {
    printStepMark(run, false);
    err->add("网络检测(HTTP)异常", "EndPoint(" + ENDPOINT + ")访问错误,请输入正确的EndPoint");
    addAnsweredByAdvice(*err, http);
    deleteTempFile(argFilePath, run);
    return err;
  }
  printStepMark(run, true);

  run.console.write("正在进行文件上传");
  // An empty mode is shown as "normal", matching zuqUpload's fall-through to normalUpLoad.
  run.console.write("(" + (fileUploadMode.empty() ? std::string("normal") : fileUploadMode) +
                    ")......");
  ProbeResult result = zuqUpload(fileUploadMode, endPoint, accessKeyID, accessKeySecret, bucketName,
                                 target.argObjectName, argFilePath, run);
  // The file is removed whatever the transfer returned; the mark is positive only when the result
  // is empty.
  deleteTempFile(argFilePath, run);
  printStepMark(run, !result);
  return result;
}

UploadTarget uploadArgumentCheck(zuqprobeinterface::IFileSystem& ifilesystem,
                                 const std::string& argEndPoint, const std::string& argAccessKeyID,
                                 const std::string& argAccessKeySecret,
                                 const std::string& argBucketName,
                                 const std::string& fileUploadPath, const std::string& objectName,
                                 const Run& run) {
  // The order of this table decides which missing argument is reported. Only the first empty one
  // is returned.
  const std::pair<const std::string*, const char*> required[] = {
      {&argEndPoint, "EndPoint 不能为空！"},
      {&argAccessKeyID, "AccessKeyID 不能为空！"},
      {&argAccessKeySecret, "AccessKeySecret不能为空!"},
      {&argBucketName, "BucketName 不能为空!"},
  };
  for (const auto& [value, advice] : required) {
    // Returns before any file is made, with both names empty.
    if (value->empty()) return {"", "", zuqProbeError(kArgumentTitle, advice)};
  }

  UploadTarget target = getUploadFilePath(ifilesystem, fileUploadPath, objectName, run);
  // The bucket is checked only after the file exists. A bad bucket name therefore still returns
  // the path for the caller to remove.
  if (target.err) return target;
  target.err = checkBucket(argBucketName);
  return target;
}

UploadTarget getUploadFilePath(zuqprobeinterface::IFileSystem& ifilesystem,
                               const std::string& fileUploadPath, const std::string& objectName,
                               const Run& run) {
  if (!fileUploadPath.empty()) {
    // Cleared first, so a flag left set by an earlier step cannot make deleteTempFile remove the
    // user's own file.
    ISTEMPCREATE = false;
    // Existence is tested before the directory test, so a missing path reports "不存在" rather than
    // the directory advice.
    if (!zuqprobeinterface::checkFileIsExist(fileUploadPath)) {
      return {"", "",
              zuqProbeError(kArgumentTitle, "文件上传路径 --src (" + fileUploadPath + ")不存在!")};
    }
    if (!zuqprobeinterface::checkFileNotDirIsExist(fileUploadPath)) {
      return {"", "",
              zuqProbeError("上传的不是文件肯能是目录",
                            "请检查filePath(" + fileUploadPath + ")是目录，而不是文件")};
    }
    // A device would be read forever (/dev/zero) and a pipe would block in its opening.
    if (zuqprobeinterface::checkFileIsSpecial(fileUploadPath)) {
      return {"", "",
              zuqProbeError("上传的不是普通文件",
                            "请检查filePath(" + fileUploadPath +
                                ")不是普通文件(可能是设备、管道或套接字)，请提供一个普通文件")};
    }
    return {fileUploadPath, objectName.empty() ? baseName(fileUploadPath) : objectName,
            std::nullopt};
  }

  writeLog(run, "创建临时文件");
  TempFileResult temp = createTempFile(ifilesystem, run.codePage);
  // The name is settled even on failure, so the failure log line shows objectName, or the seam's
  // filename (empty when creation failed).
  const std::string name = objectName.empty() ? temp.filename : objectName;
  if (temp.err) {
    writeLog(run, "创建临时文件" + name + "失败");
  } else {
    writeLog(run, "创建临时文件" + name + "成功");
    // The flag is set only when the whole file was written and closed.
    ISTEMPCREATE = true;
  }
  return {temp.filepathStr, name, temp.err};
}

namespace {

ProbeResult tempFileError(const zuq::Error& reason) {
  zuqProbeError err("创建临时文件失败", "请检查硬盘是否有足够空间用于创建临时文件，或其他原因");
  // The seam's or file's error is kept beside the fixed advice, so its message reaches the report.
  err.ZuqError = reason;
  return err;
}

}  // namespace

TempFileResult createTempFile(zuqprobeinterface::IFileSystem& ifileSystem,
                              const std::string& codePage) {
  zuq::Result<std::unique_ptr<zuq::File>> created = ifileSystem.TempFile();
  if (!created.ok()) return {"", "", tempFileError(created.err)};
  zuq::File& tmp = *created.value;

  // With a GBK code page the file is 12 + 600·2 + 14·500 + 2 = 8214 bytes. The zero lines end in
  // "\n" only, unlike the two text lines.
  std::string content = changeStrEncode("插入到文件", codePage) + "\r\n";
  for (int line = 0; line < 600; ++line) content += "0\n";
  std::string repeated;
  for (int i = 0; i < 500; ++i) repeated += "Vexmor存储服务";
  content += changeStrEncode(repeated, codePage) + "\r\n";
  // A test file cut short by a full disk would be uploaded and reported as a success; the
  // close is checked too, since a file system may report the lost bytes only there.
  zuq::Error written = tmp.Write(content.data(), content.size());
  // Close runs even after a failed write, so the handle is released before the file is removed.
  zuq::Error closed = tmp.Close();
  if (written || closed) {
    (void)local_files::remove(tmp.Name());  // nothing more to do if the cut file stays
    // When both steps failed, the write error is the one reported.
    return {"", "", tempFileError(written ? written : closed)};
  }

  // splitPath's second part is the bare file name, whatever directory the seam used.
  const std::string name = platform::splitPath(tmp.Name()).second;
  // Without a working directory the path is the bare name, which still names the file here.
  return {platform::joinPath(local_files::workingDirectory().value, name), name, std::nullopt};
}

void deleteTempFile(const std::string& filepath, const Run& run) {
  // The log line is written before the flag check, so a --src file still logs the attempt, with no
  // outcome.
  writeLog(run, "正在删除文件：" + filepath + "......");
  if (!ISTEMPCREATE) return;
  // A failure here, for instance a file already gone, gets the result-info message and "失败". The
  // checkpoint is then left alone.
  if (local_files::remove(filepath)) {
    outputResultInfo(run, {"", "删除上传的临时文件" + filepath + "异常!"});
    writeLog(run, "失败");
    writeLogRaw(run, "\r\n");
    return;
  }
  writeLog(run, "成功");
  writeLogRaw(run, "\r\n");
  // A multipart upload that did not complete (failed, interrupted) leaves its checkpoint beside
  // the file; it resumes nothing once the file is gone.
  (void)local_files::remove(filepath + ".cp");
}

ProbeResult checkBucket(const std::string& bucket) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '|';
  };
  // Each byte is tested, so any non-ASCII name such as "桶" fails on its first byte with the
  // character advice.
  for (char c : bucket) {
    if (!allowed(c)) {
      return zuqProbeError(kBucketTitle, "Bucket名称只能包括小写字母，数字和短横线(-)");
    }
  }
  // An empty name passes the loop and fails here. "-abc" and "|ab" also fail here, since "-" and
  // "|" are allowed characters but not as the first one.
  const bool letterOrDigitFirst = !bucket.empty() && ((bucket[0] >= 'a' && bucket[0] <= 'z') ||
                                                      (bucket[0] >= '0' && bucket[0] <= '9'));
  if (!letterOrDigitFirst) {
    return zuqProbeError(kBucketTitle, "Bucket名称必须以小写字母或者数字开头");
  }
  return std::nullopt;
}

ProbeResult zuqUpload(const std::string& fileUploadMode, const std::string& argEndPoint,
                      const std::string& argAccessKeyID, const std::string& argAccessKeySecret,
                      const std::string& argBucketName, const std::string& argObjectName,
                      const std::string& argFilePath, const Run& run) {
  // Each transfer gets its own LogFile, not the seam used for the argument stage.
  zuqprobeinterface::LogFile seam;
  if (fileUploadMode == "append") {
    return appendUpload(seam, argEndPoint, argAccessKeyID, argAccessKeySecret, argBucketName,
                        argObjectName, argFilePath, run);
  }
  if (fileUploadMode == "multipart") {
    return multipartUpload(seam, argEndPoint, argAccessKeyID, argAccessKeySecret, argBucketName,
                           argObjectName, argFilePath, run);
  }
  // Any other mode, the empty one included, goes to normalUpLoad. That function takes the file
  // path before the object name and the bucket last, unlike the other two modes.
  return normalUpLoad(seam, argEndPoint, argAccessKeyID, argAccessKeySecret, argFilePath,
                      argObjectName, argBucketName, run);
}

}  // namespace zuqprobe
