// LogFile: the program's IFileSystem. It holds no state; each operation is one call of the
// platform or of the storage client library.
#ifndef ZUQPROBEINTERFACE_LOGFILE_H_
#define ZUQPROBEINTERFACE_LOGFILE_H_

#include "zuqprobeinterface/filesystem.h"

namespace zuqprobeinterface {

class LogFile : public IFileSystem {
 public:
  zuq::Result<std::unique_ptr<zuq::File>> Create(const std::string& name) override;
  zuq::Result<zuq::FileInfo> FileRecordStat(zuq::File& file) override;
  zuq::Result<int64_t> IOCopy(zuq::Writer& dst, zuq::Reader& src) override;
  zuq::Result<std::string> OsGetwd() override;
  zuq::Result<std::unique_ptr<zuq::File>> OsOpen(const std::string& name) override;
  zuq::Result<std::unique_ptr<zuq::File>> TempFile() override;
  zuq::Result<zuq::URL> UrlParse(const std::string& text) override;
};

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_LOGFILE_H_
