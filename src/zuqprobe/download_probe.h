// The download probe by object name: checks the arguments and the network path to the bucket,
// then downloads one object of the bucket into a local file and times the transfer. Without an
// object name it first uploads a small test object of its own, downloads that and deletes it
// again. On success FILESIZE, FILETIME, LOCALFILE and (for the test object) OBJECTNAME are set.
//
// filePathCheck, the rule that turns the user's save path into the local file, is shared with the
// download by URL. Progress lines and marks go to the console; details to the log. Main thread
// only.
#ifndef ZUQPROBE_DOWNLOAD_PROBE_H_
#define ZUQPROBE_DOWNLOAD_PROBE_H_

#include <string>

#include "zuq/io.h"
#include "zuqprobe/download_file.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// The content of the test object: 129 bytes, nine repetitions of "zuq help you" separated by two
// ASCII commas and then six full-width ones, closed by "!".
inline constexpr char kTestObjectContent[] =
    "zuq help you,zuq help you,zuq help you，zuq help you，zuq help you，zuq help you，"
    "zuq help you，zuq help you，zuq help you!";

// Prefixes of generated names; the local time as 14 digits follows each.
inline constexpr char kTestObjectPrefix[] = "zuqprobeTestDownload";
inline constexpr char kDefaultLocalFilePrefix[] = "zuqfilestore";

// The probe: argument check (with saveTargetCheck of the save path), network checks of
// "<bucket>.<endpoint host>", then getFile with a fresh LogFile seam. Returns the first failing
// stage's record.
ProbeResult urlNilZuqDownload(const std::string& accessKeyID, const std::string& accessKeySecret,
                              const std::string& bucketName, const std::string& endPoint,
                              const std::string& objectName,
                              const std::string& ObjectDownFileSavePath,
                              const std::string& netChechIP, const Run& run);

// The first empty value of key id, key secret, bucket and endpoint fails under "参数检测问题";
// otherwise the bucket-name rule decides.
ProbeResult downloadArgumentCheck(const std::string& accessKeyID,
                                  const std::string& accessKeySecret, const std::string& bucketName,
                                  const std::string& endPoint);

// Uploads the test object when `myObject` is empty, settles the local file, creates the new file
// the object is written into (DownloadFile), then downloads. A test object stays in the bucket
// when a later step fails.
ProbeResult getFile(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                    const std::string& accessKeyID, const std::string& accessKeySecret,
                    const std::string& myBucket, const std::string& myObject,
                    const std::string& ObjectDownFileSavePath, const Run& run);

// Puts kTestObjectContent as `myobject`. A failure carries the library's error and no advice.
ProbeResult strUpload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                      const std::string& accessKeyID, const std::string& accessKeySecret,
                      const std::string& myBucket, const std::string& myobject);

// Refuses a save path whose file exists and is neither a regular file nor a directory (a device,
// pipe or socket), before anything is asked of the service: such a file is never removed,
// emptied or written. A path without a file name passes.
ProbeResult saveTargetCheck(const std::string& path);

struct LocalFileResult {
  std::string localFile;  // empty on failure
  ProbeResult err;
};

// The local file for the save path `path`: its directory part must exist; a file that is
// neither regular nor a directory is refused (saveTargetCheck); an existing file is left as it
// is, for the download replaces it only once it has the whole body; no directory part means the
// working directory; no file name means `getfilename`, or "zuqfilestore" + the 14-digit local
// time when that is empty too. The result is cleaned lexically.
LocalFileResult filePathCheck(const std::string& path, const std::string& getfilename);

// The timed download of `myObject` into `localFile`'s new file, which then takes the local
// file's name; then deletes a test object (when OBJECTNAME is empty) and sets the run globals.
ProbeResult normalDownload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                           const std::string& accessKeyID, const std::string& accessKeySecret,
                           const std::string& myBucket, const std::string& myObject,
                           DownloadFile& localFile, const Run& run);

}  // namespace zuqprobe

#endif  // ZUQPROBE_DOWNLOAD_PROBE_H_
