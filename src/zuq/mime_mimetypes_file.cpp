// The system's registry of content types on Linux and other POSIX systems: mime.types files.
#include "zuq/io.h"
#include "zuq/mime.h"

namespace zuq {

namespace {

// Where Linux distributions and web servers keep their mime.types registry.
constexpr const char* kMimeTypesFiles[] = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
};

}  // namespace

const MimeRegistry& systemMimeTypes() {
  static const MimeRegistry registry = [] {
    MimeRegistry m;
    for (const char* path : kMimeTypesFiles) {
      Result<std::unique_ptr<File>> f = File::Open(path);
      if (!f.ok()) continue;
      parseMimeTypes(ReadAll(*f.value).value, m);  // what could be read, as before an error
    }
    return m;
  }();
  return registry;
}

}  // namespace zuq
