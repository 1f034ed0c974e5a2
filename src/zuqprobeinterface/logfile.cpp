#include "zuqprobeinterface/logfile.h"

#include <cstdio>
#include <random>

#include "platform/path.h"

namespace zuqprobeinterface {

namespace {
zuq::Error notBuilt(const char* operation) {
  return zuq::Error::Text(std::string(operation) + ": storage operations are not built yet");
}
}  // namespace

zuq::Result<zuq::Bucket> LogFile::Bucket(const zuq::Client&, const std::string&) {
  return {{}, notBuilt("Bucket")};
}

zuq::Result<int64_t> LogFile::BucketAppendObject(const std::string&, zuq::Reader&,
                                                 const zuq::Bucket&, int64_t) {
  return {0, notBuilt("BucketAppendObject")};
}

zuq::Error LogFile::BucketDeleteObject(const zuq::Bucket&, const std::string&) {
  return notBuilt("BucketDeleteObject");
}

zuq::Error LogFile::BucketPutObject(const zuq::Bucket&, const std::string&, zuq::File&) {
  return notBuilt("BucketPutObject");
}

zuq::Result<zuq::Client> LogFile::New(const std::string&, const std::string&, const std::string&,
                                      bool) {
  return {{}, notBuilt("New")};
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::Create(const std::string& name) {
  return zuq::File::Create(name);
}

zuq::Result<zuq::FileInfo> LogFile::FileRecordStat(zuq::File& file) { return file.Stat(); }

zuq::Result<int64_t> LogFile::IOCopy(zuq::Writer& dst, zuq::Reader& src) {
  return zuq::Copy(dst, src);
}

zuq::Result<std::string> LogFile::OsGetwd() {
  platform::WorkingDirectory wd = platform::currentDirectory();
  zuq::Result<std::string> r;
  if (!wd.errorText.empty()) {
    r.err = zuq::Error::Text(wd.errorText);
  } else {
    r.value = wd.path;
  }
  return r;
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::OsOpen(const std::string& name) {
  return zuq::File::Open(name);
}

zuq::Result<std::unique_ptr<zuq::File>> LogFile::TempFile() {
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> digits(0, 999999999);
  zuq::Result<std::unique_ptr<zuq::File>> r;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "zuquploadtmp%09d", digits(rng));
    r = zuq::File::CreateExclusive(name);
    // Only a clash with an existing name earns another try; any other failure is the answer.
    if (r.ok() || !zuq::StatPath(name).ok()) return r;
  }
  return r;
}

zuq::Result<zuq::URL> LogFile::UrlParse(const std::string& text) { return zuq::ParseURL(text); }

}  // namespace zuqprobeinterface
