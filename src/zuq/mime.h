// Content types of uploads: the type an upload announces is chosen from the extension of a local
// path or an object key. The system's registry of content types is asked first, then the
// library's own table of 225 extensions.
//
// Everything here is safe to call from several threads: the tables are built once, on first use,
// and only read afterwards.
#ifndef ZUQ_MIME_H_
#define ZUQ_MIME_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zuq/option.h"

namespace zuq {

// Extension (lower-case, with its leading dot) -> content type.
using MimeRegistry = std::map<std::string, std::string>;

// The library's own table: 225 extensions, 172 content types.
const MimeRegistry& extToMimeType();

// The content type registered for the extension of filePath, or "" when neither the system's
// registry nor the library's table has one. The extension runs from the last "." to the end,
// unless a "/" follows that "."; a backslash is an ordinary character.
std::string TypeByExtension(const std::string& filePath);

// TypeByExtension with the given registry in place of the system's.
std::string typeByExtension(const std::string& filePath, const MimeRegistry& system);

// The extension of filePath as TypeByExtension takes it ("" when there is none).
std::string extensionOf(std::string_view filePath);

// Lower-cases an extension for lookup in a table whose keys are ASCII: ASCII letters, and the
// two non-ASCII letters whose lower-case form is ASCII (KELVIN SIGN -> "k", CAPITAL I WITH DOT
// ABOVE -> "i"). Every other character lower-cases to a non-ASCII one and so misses either way.
std::string lowerExtension(std::string_view ext);

// Adds the entries of a mime.types text ("type/subtype ext ext ..." per line, "#" comments) to
// registry. An extension already present keeps its type: the first mention wins.
void parseMimeTypes(std::string_view text, MimeRegistry& registry);

// The system's registry, read once: /etc/mime.types and the usual web-server copies (missing or
// unreadable files are skipped; an earlier file wins over a later one), or on Windows the
// "Content Type" values of the extension keys under HKEY_CLASSES_ROOT.
const MimeRegistry& systemMimeTypes();

// The content type an upload announces for its keys: the answer of TypeByExtension for the first
// key that has one, else "application/octet-stream".
std::string contentTypeFor(const std::vector<std::string>& keys);

// A new option list: ContentType(contentTypeFor(keys)) first, then every entry of options in
// order. A ContentType among options therefore wins, since a later option replaces an earlier
// one. The caller's list is not changed.
std::vector<Option> addContentType(const std::vector<Option>& options,
                                   const std::vector<std::string>& keys);

}  // namespace zuq

#endif  // ZUQ_MIME_H_
