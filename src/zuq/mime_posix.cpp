// The system's registry of content types on Linux and other POSIX systems: mime.types files.
#include <fstream>
#include <iterator>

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
      std::ifstream f(path, std::ios::binary);
      if (!f) continue;
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      parseMimeTypes(text, m);
    }
    return m;
  }();
  return registry;
}

}  // namespace zuq
