// The three ways the upload probe stores its file: normalUpLoad with one PUT, appendUpload as an
// appendable object built from three appends, multipartUpload with the library's resumable
// concurrent multipart upload. Each mode makes its own client through the seam, times the
// transfer, deletes the test object again (its outcome goes to the log only) and, on success,
// leaves OBJECTNAME, FILESIZE and FILETIME in the run globals; a mode that fails earlier leaves
// them as they were. Library errors are returned as the record's ZuqError with no advice of
// their own. Main thread only.
#ifndef ZUQPROBE_UPLOAD_MODES_H_
#define ZUQPROBE_UPLOAD_MODES_H_

#include <cstdint>
#include <string>

#include "zuq/io.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// Appended between the two copies of the file in append mode.
inline constexpr char kAppendFiller[] = "YourObjectValueasfdsadfkasdjf";

// Multipart mode: the smallest part size the upload accepts, and its worker count.
inline constexpr int64_t kMultipartPartSize = 102400;
inline constexpr int kMultipartRoutines = 100;

// Every mode first asks whether an object named as its test object exists; when one does, it
// fails with this entry before it changes anything, and the object stays as it was.
inline constexpr char kObjectExistsTitle[] = "Object已存在";
std::string objectExistsAdvice(const std::string& bucketName, const std::string& objectName);

// Puts the file at filePath as objectName with one request; the time is that request's.
ProbeResult normalUpLoad(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& endPoint,
                         const std::string& accessKeyID, const std::string& accessKeySecret,
                         const std::string& filePath, const std::string& objectName,
                         const std::string& bucketName, const Run& run);

// Deletes any object myobject, then appends the file, kAppendFiller and the file again, each at
// the position the previous append returned; the time covers all of it. A failed append leaves
// the partly built object in the bucket. FILESIZE counts the file twice, without the filler.
ProbeResult appendUpload(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& Endpoint,
                         const std::string& AcesskeyID, const std::string& Accesskeysecret,
                         const std::string& mybucket, const std::string& myobject,
                         const std::string& localFile, const Run& run);

// UploadFile with kMultipartPartSize, kMultipartRoutines workers and the checkpoint file
// localFile + ".cp"; the time is the whole call. A failed upload leaves its checkpoint file and
// the unfinished multipart upload for a later run.
ProbeResult multipartUpload(zuqprobeinterface::IFileSystem& ifilesystem,
                            const std::string& Endpoint, const std::string& AcesskeyID,
                            const std::string& Accesskeysecret, const std::string& mybucket,
                            const std::string& myobject, const std::string& localFile,
                            const Run& run);

}  // namespace zuqprobe

#endif  // ZUQPROBE_UPLOAD_MODES_H_
