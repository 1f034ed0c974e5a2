// Records exchanged by the multipart operations: a part of a local file, an uploaded part, and
// the service's answers to the start and the completion of a multipart upload.
//
// Plain values; copy them freely between threads.
#ifndef ZUQ_TYPE_H_
#define ZUQ_TYPE_H_

#include <cstdint>
#include <string>

namespace zuq {

// One part of a local file: part number (from 1), first byte and byte count.
struct FileChunk {
  int Number = 0;
  int64_t Offset = 0;
  int64_t Size = 0;

  bool operator==(const FileChunk&) const = default;
};

// The name of an XML element (namespace and local name). Always empty in the parts this library
// makes; it is kept because the checkpoint file records it.
struct XmlName {
  std::string Space;
  std::string Local;

  bool operator==(const XmlName&) const = default;
};

// One uploaded part as the completion needs it. ETag is the part upload's "ETag" header,
// verbatim, quotation marks included.
struct UploadPart {
  XmlName XMLName;
  int PartNumber = 0;
  std::string ETag;

  bool operator==(const UploadPart&) const = default;
};

// The answer to the start of a multipart upload (root element "InitiateMultipartUploadResult"),
// and the handle the other multipart operations take: they use Key and UploadID only.
struct InitiateMultipartUploadResult {
  std::string Bucket;    // "Bucket"
  std::string Key;       // "Key"
  std::string UploadID;  // "UploadId"
};

// The answer to the completion (root element "CompleteMultipartUploadResult").
struct CompleteMultipartUploadResult {
  std::string Location;  // "Location"
  std::string Bucket;    // "Bucket"
  std::string ETag;      // "ETag"
  std::string Key;       // "Key"
};

}  // namespace zuq

#endif  // ZUQ_TYPE_H_
