// A handle on one bucket, and every storage operation, each an operation of Bucket that sends
// one request (the resumable upload sends many).
//
// A Bucket is a small value: copies share the client's configuration and connection. Operations
// never change it, so several threads may use one Bucket at the same time.
#ifndef ZUQ_BUCKET_H_
#define ZUQ_BUCKET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zuq/client.h"
#include "zuq/error.h"
#include "zuq/io.h"
#include "zuq/option.h"
#include "zuq/type.h"

namespace zuq {

struct Bucket {
  zuq::Client Client;
  std::string BucketName;

  // Object operations.
  Error PutObject(const std::string& objectKey, Reader& reader,
                  const std::vector<Option>& options = {}) const;
  Error PutObjectFromFile(const std::string& objectKey, const std::string& filePath,
                          const std::vector<Option>& options = {}) const;
  // The object's content as a stream the caller reads and closes.
  Result<std::unique_ptr<Reader>> GetObject(const std::string& objectKey,
                                            const std::vector<Option>& options = {}) const;
  // Appends the object's content to the file at `filePath`, created (mode 0660 before the umask)
  // when missing; the file is opened only once the service has answered.
  Error GetObjectToFile(const std::string& objectKey, const std::string& filePath,
                        const std::vector<Option>& options = {}) const;
  // Writes the object's content into `writer`, such as a file the caller created and keeps
  // open; `writer` is not closed.
  Error GetObjectToWriter(const std::string& objectKey, Writer& writer,
                          const std::vector<Option>& options = {}) const;
  // Returns the next append position.
  Result<int64_t> AppendObject(const std::string& objectKey, Reader& reader, int64_t appendPosition,
                               const std::vector<Option>& options = {}) const;
  Error DeleteObject(const std::string& objectKey) const;
  // Whether an object of that name exists, asked with a HEAD request: true on 200, false on
  // 404 (an answer without a body, so a missing bucket reads as a missing object too). Any other
  // answer or a failed request is the error, and the value is false.
  Result<bool> IsObjectExist(const std::string& objectKey) const;

  // Multipart upload operations.
  Result<InitiateMultipartUploadResult> InitiateMultipartUpload(
      const std::string& objectKey, const std::vector<Option>& options = {}) const;
  Result<zuq::UploadPart> UploadPartFromFile(const InitiateMultipartUploadResult& imur,
                                             const std::string& filePath, int64_t startPosition,
                                             int64_t partSize, int partNumber) const;
  Result<zuq::UploadPart> UploadPart(const InitiateMultipartUploadResult& imur, Reader& reader,
                                     int64_t size, int partNumber) const;
  // Sorts `parts` by number in place.
  Result<CompleteMultipartUploadResult> CompleteMultipartUpload(
      const InitiateMultipartUploadResult& imur, std::vector<zuq::UploadPart>& parts) const;
  Error AbortMultipartUpload(const InitiateMultipartUploadResult& imur) const;

  // Resumable concurrent upload of a local file (options: Routines, Checkpoint).
  Error UploadFile(const std::string& objectKey, const std::string& filePath, int64_t partSize,
                   const std::vector<Option>& options = {}) const;
};

}  // namespace zuq

#endif  // ZUQ_BUCKET_H_
