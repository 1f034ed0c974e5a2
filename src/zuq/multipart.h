// Multipart uploads: start an upload, upload numbered parts (from a window of a local file or
// from a stream), complete it with the list of parts, or abort it; and the split of a local file
// into parts of a fixed size.
//
// Every operation sends one request and keeps no state, so several threads may upload parts of
// one upload through one Bucket at the same time. CompleteMultipartUpload sorts the list it is
// given in place; do not share that list with running threads.
#ifndef ZUQ_MULTIPART_H_
#define ZUQ_MULTIPART_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zuq/error.h"
#include "zuq/type.h"

namespace zuq {

struct Bucket;

// The parts of the file `fileName` of `chunkSize` bytes each, the last one shorter when the size
// is not a multiple, in ascending number. Reads only the file's size. Fails with
// "chunkSize invalid" for a chunk size of 0 or less (before touching the file), with
// "Too many parts, please increase part size." when the file holds 10000 or more full parts,
// and with the file system's error when the file cannot be opened or its size read. An empty
// file gives no parts.
Result<std::vector<FileChunk>> SplitFileByPartSize(const std::string& fileName, int64_t chunkSize);

// Uploads exactly the bytes [offset, offset+size) of the local file as part partNumber of the
// upload. Unlike UploadPartFromFile, which takes what the file holds, a file that does not hold
// the whole window (cut short since its parts were split) fails the part before it is sent.
Result<UploadPart> uploadPartWindow(const Bucket& bucket, const InitiateMultipartUploadResult& imur,
                                    const std::string& filePath, int64_t offset, int64_t size,
                                    int partNumber);

// Sorts parts by PartNumber, ascending, in place.
void sortUploadParts(std::vector<UploadPart>& parts);

// The completion body for parts in the given order: <CompleteMultipartUpload> holding one
// <Part><PartNumber>N</PartNumber><ETag>...</ETag></Part> per part, no declaration and no white
// space. Character data escapes & < > " ' tab LF CR as &amp; &lt; &gt; &#34; &#39; &#x9; &#xA;
// &#xD;; bytes that cannot appear in an XML document are written as U+FFFD.
std::string completeMultipartUploadXML(const std::vector<UploadPart>& parts);

}  // namespace zuq

#endif  // ZUQ_MULTIPART_H_
