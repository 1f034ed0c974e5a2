// Resumable concurrent file upload: UploadFile stores a local file as one object through a
// multipart upload whose parts a pool of worker threads sends at the same time (part_workers.h).
// With the Checkpoint option every finished part is recorded in a checkpoint file
// (checkpoint.h), and a later call with the same unchanged file uploads only the parts still
// missing.
//
// UploadFile starts and ends its own threads; it returns only after every one of them has ended.
// Calls on different files may run at the same time; two calls sharing a checkpoint file may not.
#ifndef ZUQ_UPLOAD_H_
#define ZUQ_UPLOAD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zuq/checkpoint.h"
#include "zuq/error.h"
#include "zuq/option.h"
#include "zuq/type.h"

namespace zuq {

struct Bucket;

// UploadFile itself is an operation of Bucket (bucket.h). Part sizes it accepts, inclusive.
inline constexpr int64_t minPartSize = 102400;
inline constexpr int64_t maxPartSize = 5368709120;

// The Checkpoint option of `options` ("x-cp-config"), disabled when absent; an enabled one
// without a path gets filePath + ".cp". Fails when the option's text is not valid JSON.
Result<cpConfig> getCpConfig(const std::vector<Option>& options, const std::string& filePath);

// The Routines option ("x-routine-num") clamped to 1..100; 1 when absent or not a number.
int getRoutines(const std::vector<Option>& options);

// Without checkpoint: the first failing part, or a failed completion, aborts the upload.
Error uploadFile(const Bucket& bucket, const std::string& objectKey, const std::string& filePath,
                 int64_t partSize, const std::vector<Option>& options, int routines);

// With checkpoint: every finished part is recorded in cpFilePath (cpWriter); a failure leaves the
// upload and the checkpoint for the next call; success removes the checkpoint file, and so does
// a failure that says the service no longer knows the upload (NoSuchUpload).
Error uploadFileWithCp(const Bucket& bucket, const std::string& objectKey,
                       const std::string& filePath, int64_t partSize,
                       const std::vector<Option>& options, const std::string& cpFilePath,
                       int routines);

// Fills cp for a new upload of filePath: file status, one entry per part of partSize, and the
// id of a newly started upload. Writes nothing.
Error prepare(uploadCheckpoint& cp, const std::string& objectKey, const std::string& filePath,
              int64_t partSize, const Bucket& bucket, const std::vector<Option>& options);

// Completes the recorded upload with parts; on success removes the checkpoint file.
Error complete(const uploadCheckpoint& cp, const Bucket& bucket, std::vector<UploadPart> parts,
               const std::string& cpFilePath);

}  // namespace zuq

#endif  // ZUQ_UPLOAD_H_
