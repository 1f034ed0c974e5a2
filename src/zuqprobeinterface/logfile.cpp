/*
 * Implements each IFileSystem operation of LogFile by forwarding it to the storage client library
 * or the platform layer and returning that call's result. OsGetwd differs in that it translates a
 * platform status into a library error. TempFile differs in that it loops over random names.
 * Nothing is kept between calls, so the operations may be called in any order.
 */
#include "zuqprobeinterface/logfile.h"

#include <cstdio>
#include <random>
#include <vector>

#include "platform/fs.h"
#include "zuq/file_layer.h"

namespace zuqprobeinterface {

zuq::Result<zuq::Bucket> LogFile::Bucket(const zuq::Client& client, const std::string& bucketName) {
  return client.Bucket(bucketName);
}

zuq::Result<int64_t> LogFile::BucketAppendObject(const std::string& objectKey, zuq::Reader& reader,
                                                 const zuq::Bucket& bucket,
                                                 int64_t appendPosition) {
  return bucket.AppendObject(objectKey, reader, appendPosition);
}

zuq::Error LogFile::BucketDeleteObject(const zuq::Bucket& bucket, const std::string& objectKey) {
  return bucket.DeleteObject(objectKey);
}

zuq::Error LogFile::BucketPutObject(const zuq::Bucket& bucket, const std::string& objectKey,
                                    zuq::File& file) {
  return bucket.PutObject(objectKey, file);
}

zuq::Result<zuq::Client> LogFile::New(const std::string& endpoint, const std::string& accessKeyID,
                                      const std::string& accessKeySecret, bool cname) {
  // The option list stays empty unless `cname` is set, so UseCname(true) is the only option New
  // can ever pass.
  std::vector<zuq::ClientOption> options;
  if (cname) options.push_back(zuq::UseCname(true));
  return zuq::New(endpoint, accessKeyID, accessKeySecret, options);
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::Create(const std::string& name) {
  return zuq::File::Create(name);
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::CreateExclusive(const std::string& name) {
  // The log is handed to support staff, who may read it under another account.
  return zuq::File::CreateExclusive(name, 0666);
}

zuq::Result<zuq::FileInfo> LogFile::FileRecordStat(zuq::File& file) { return file.Stat(); }

zuq::Result<int64_t> LogFile::IOCopy(zuq::Writer& dst, zuq::Reader& src) {
  return zuq::Copy(dst, src);
}

zuq::Result<std::string> LogFile::OsGetwd() {
  platform::FsResult<std::string> wd = platform::currentDirectory();
  // The directory text is moved through as it is; only the platform status is turned into a
  // library error.
  return {std::move(wd.value), zuq::internal::fileError(wd.status)};
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::OsOpen(const std::string& name) {
  return zuq::File::Open(name);
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::TempFile() {
  // Seeded anew for each file: a seam holds nothing from one call to the next.
  std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 999999999);
  zuq::Result<std::unique_ptr<zuq::File>> r;
  // Tries at most 10000 random names.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    char name[32];
    // `%09d` zero-pads every draw to nine digits, so 42 becomes "zuquploadtmp000000042". That name
    // is 21 characters plus the terminator, which fits in the 32-byte buffer.
    std::snprintf(name, sizeof name, "zuquploadtmp%09d", digits(rng));
    r = zuq::File::CreateExclusive(name);
    // Only a clash with an existing name earns another try; any other failure is the answer.
    if (r.ok() || !platform::statPath(name).ok()) return r;
  }
  // Reached only after 10000 clashes; the failure of the last clash is returned.
  return r;
}

zuq::Result<zuq::URL> LogFile::UrlParse(const std::string& text) { return zuq::ParseURL(text); }

}  // namespace zuqprobeinterface
