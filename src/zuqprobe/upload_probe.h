// The upload probe: checks the mode and the arguments, settles which local file is uploaded
// under which object name (the user's --src file, or a temporary test file written here), checks
// the endpoint and the network, hands the transfer to one of the upload modes and removes the
// temporary file again on every way out. Each stage prints a progress text and a mark on the
// console; details go to the log. Also offers checkBucket, the local bucket-name rule.
// Main thread only.
#ifndef ZUQPROBE_UPLOAD_PROBE_H_
#define ZUQPROBE_UPLOAD_PROBE_H_

#include <string>

#include "zuq/io.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// Runs the whole probe: none on success (the mode has set OBJECTNAME, FILESIZE, FILETIME), else
// the first failing stage's error. `ifilesystem` serves the argument stage only; the transfer
// gets a fresh LogFile.
ProbeResult uploadZuq(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& accessKeyID,
                      const std::string& accessKeySecret, const std::string& bucketName,
                      const std::string& endPoint, const std::string& objectName,
                      const std::string& fileUploadPath, const std::string& fileUploadMode,
                      const std::string& netChechIP, const Run& run);

// The local file to upload and the object name to store it under.
struct UploadTarget {
  std::string argFilePath;
  std::string argObjectName;
  ProbeResult err;
};

// Fails on the first empty argument (endpoint, key id, key secret, bucket name, in that order)
// with both names empty; otherwise settles the target through getUploadFilePath and applies
// checkBucket. A failing bucket name still returns the target, so that the caller can remove a
// temporary file already written.
UploadTarget uploadArgumentCheck(zuqprobeinterface::IFileSystem& ifilesystem,
                                 const std::string& argEndPoint, const std::string& argAccessKeyID,
                                 const std::string& argAccessKeySecret,
                                 const std::string& argBucketName,
                                 const std::string& fileUploadPath, const std::string& objectName,
                                 const Run& run);

// With --src: that file, which must exist and be a regular file, under objectName or else the
// text after the path's last "/". Without: a new temporary file, under objectName or else the
// file's bare name, and ISTEMPCREATE set. Clears ISTEMPCREATE when --src is given.
UploadTarget getUploadFilePath(zuqprobeinterface::IFileSystem& ifilesystem,
                               const std::string& fileUploadPath, const std::string& objectName,
                               const Run& run);

struct TempFileResult {
  std::string filepathStr;  // the working directory joined with the name
  std::string filename;     // the bare name
  ProbeResult err;
};

// Writes the test file through the seam's TempFile and closes it. Its content: "插入到文件" in
// `codePage` (the log's) and "\r\n"; 600 lines "0\n"; "Vexmor存储服务" 500 times in `codePage`
// and "\r\n". A failed write or close (a full disk) removes the file again and fails
// with the temporary-file advice and that error, so that no short file is uploaded.
TempFileResult createTempFile(zuqprobeinterface::IFileSystem& ifileSystem,
                              const std::string& codePage);

// Logs the removal of `filepath` and removes it, with the checkpoint a multipart upload left
// beside it, when ISTEMPCREATE says the probe created it; a --src file is never removed. The
// outcome goes to the log only.
void deleteTempFile(const std::string& filepath, const Run& run);

// The bucket-name rule: only lowercase ASCII letters, digits, "-" and "|" (which the rule has
// always let through), and a letter or digit first. The length is not checked.
ProbeResult checkBucket(const std::string& bucket);

// Runs the mode ("append", "multipart", anything else normal) with a fresh LogFile.
ProbeResult zuqUpload(const std::string& fileUploadMode, const std::string& argEndPoint,
                      const std::string& argAccessKeyID, const std::string& argAccessKeySecret,
                      const std::string& argBucketName, const std::string& argObjectName,
                      const std::string& argFilePath, const Run& run);

}  // namespace zuqprobe

#endif  // ZUQPROBE_UPLOAD_PROBE_H_
