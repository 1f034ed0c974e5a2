// LogFile: the program's IFileSystem. It holds no state; each operation is one call of the
// platform or of the storage client library.
#ifndef ZUQPROBEINTERFACE_LOGFILE_H_
#define ZUQPROBEINTERFACE_LOGFILE_H_

#include "zuqprobeinterface/filesystem.h"

namespace zuqprobeinterface {

// Stateless implementation of the seam. Each override forwards to a single library or platform
// call, and a failure comes back as that call's error. Exceptions are New, which builds an option
// list first; OsGetwd, which converts the platform status; and TempFile, which may try many names.
class LogFile : public IFileSystem {
 public:
  zuq::Result<zuq::Bucket> Bucket(const zuq::Client& client,
                                  const std::string& bucketName) override;
  zuq::Result<int64_t> BucketAppendObject(const std::string& objectKey, zuq::Reader& reader,
                                          const zuq::Bucket& bucket,
                                          int64_t appendPosition) override;
  zuq::Error BucketDeleteObject(const zuq::Bucket& bucket, const std::string& objectKey) override;
  zuq::Error BucketPutObject(const zuq::Bucket& bucket, const std::string& objectKey,
                             zuq::File& file) override;
  zuq::Result<std::unique_ptr<zuq::File>> Create(const std::string& name) override;
  // Forwards with an explicit mode of 0666.
  zuq::Result<std::unique_ptr<zuq::File>> CreateExclusive(const std::string& name) override;
  zuq::Result<zuq::FileInfo> FileRecordStat(zuq::File& file) override;
  zuq::Result<int64_t> IOCopy(zuq::Writer& dst, zuq::Reader& src) override;
  // Passes UseCname(true) only when `cname` is set; otherwise it passes no options.
  zuq::Result<zuq::Client> New(const std::string& endpoint, const std::string& accessKeyID,
                               const std::string& accessKeySecret, bool cname) override;
  zuq::Result<std::string> OsGetwd() override;
  zuq::Result<std::unique_ptr<zuq::File>> OsOpen(const std::string& name) override;
  // Draws names until one is created or a failure other than a name clash occurs.
  zuq::Result<std::unique_ptr<zuq::File>> TempFile() override;
  zuq::Result<zuq::URL> UrlParse(const std::string& text) override;
};

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_LOGFILE_H_
