// IFileSystem: the seam through which the probes reach files, streams, URL parsing and the
// storage client. LogFile is the program's implementation; tests put their own in its place.
#ifndef ZUQPROBEINTERFACE_FILESYSTEM_H_
#define ZUQPROBEINTERFACE_FILESYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/error.h"
#include "zuq/io.h"
#include "zuq/transfer_observer.h"
#include "zuq/url.h"

namespace zuqprobeinterface {

// Every operation returns the underlying facility's error unchanged. Main thread only.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // A handle on the bucket `bucketName` of `client`.
  virtual zuq::Result<zuq::Bucket> Bucket(const zuq::Client& client,
                                          const std::string& bucketName) = 0;
  // Appends the reader's content to the object at `appendPosition`; returns the next position.
  virtual zuq::Result<int64_t> BucketAppendObject(const std::string& objectKey, zuq::Reader& reader,
                                                  const zuq::Bucket& bucket,
                                                  int64_t appendPosition) = 0;
  // Deletes the object.
  virtual zuq::Error BucketDeleteObject(const zuq::Bucket& bucket,
                                        const std::string& objectKey) = 0;
  // Puts the open file's content as the object.
  virtual zuq::Error BucketPutObject(const zuq::Bucket& bucket, const std::string& objectKey,
                                     zuq::File& file) = 0;
  // Creates `name` for reading and writing, truncating an existing file.
  virtual zuq::Result<std::unique_ptr<zuq::File>> Create(const std::string& name) = 0;
  // Creates `name` for reading and writing only when no file of that name exists (a symbolic
  // link counts as one), with the mode an ordinary new file gets (0666 before umask); fails
  // otherwise.
  virtual zuq::Result<std::unique_ptr<zuq::File>> CreateExclusive(const std::string& name) = 0;
  // The status of an open file.
  virtual zuq::Result<zuq::FileInfo> FileRecordStat(zuq::File& file) = 0;
  // Copies from `src` to `dst` until src's end or the first error; returns the bytes copied.
  virtual zuq::Result<int64_t> IOCopy(zuq::Writer& dst, zuq::Reader& src) = 0;
  // A storage client for the endpoint and key pair; in CNAME mode when `cname` is set.
  virtual zuq::Result<zuq::Client> New(const std::string& endpoint, const std::string& accessKeyID,
                                       const std::string& accessKeySecret, bool cname) = 0;
  // The current working directory.
  virtual zuq::Result<std::string> OsGetwd() = 0;
  // Opens an existing file for reading.
  virtual zuq::Result<std::unique_ptr<zuq::File>> OsOpen(const std::string& name) = 0;
  // A new file "zuquploadtmp" + nine random digits in the current directory, for reading and
  // writing; a name that exists already is never reused.
  virtual zuq::Result<std::unique_ptr<zuq::File>> TempFile() = 0;
  // Parses an absolute URL or a relative reference by the rules of RFC 3986.
  virtual zuq::Result<zuq::URL> UrlParse(const std::string& text) = 0;
};

// A client for the endpoint and key pair (in CNAME mode when `cname` is set) and a handle on its
// bucket `bucketName`, both made through `fs`; the error of the first that fails. Every request
// of the client is told to `observer` unless it is null.
zuq::Result<zuq::Bucket> openBucket(IFileSystem& fs, const std::string& endpoint,
                                    const std::string& accessKeyID,
                                    const std::string& accessKeySecret, bool cname,
                                    const std::string& bucketName,
                                    std::shared_ptr<zuq::TransferObserver> observer);

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_FILESYSTEM_H_
