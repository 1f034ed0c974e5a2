// IFileSystem: the seam through which the probes reach files, streams, URL parsing and the
// storage client. LogFile is the program's implementation; tests put their own in its place.
#ifndef ZUQPROBEINTERFACE_FILESYSTEM_H_
#define ZUQPROBEINTERFACE_FILESYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "zuq/error.h"
#include "zuq/io.h"
#include "zuq/url.h"

namespace zuqprobeinterface {

// Every operation returns the underlying facility's error unchanged. Main thread only.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // Creates `name` for reading and writing, truncating an existing file.
  virtual zuq::Result<std::unique_ptr<zuq::File>> Create(const std::string& name) = 0;
  // The status of an open file.
  virtual zuq::Result<zuq::FileInfo> FileRecordStat(zuq::File& file) = 0;
  // Copies from `src` to `dst` until src's end or the first error; returns the bytes copied.
  virtual zuq::Result<int64_t> IOCopy(zuq::Writer& dst, zuq::Reader& src) = 0;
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

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_FILESYSTEM_H_
