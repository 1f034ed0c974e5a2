/*
 * Checks the extension-to-content-type lookup without reading the system's files. It covers the
 * library table's size and key form, how an extension is cut from a path, and which source
 * typeByExtension asks first, using a registry built by hand. It also covers the mime.types parser
 * and where the chosen type lands among a caller's upload options. typeByExtension gets an empty
 * or parsed registry, so results don't depend on the machine running the tests.
 */
#include "zuq/mime.h"

#include <gtest/gtest.h>

#include <set>

namespace zuq {
namespace {

// The table has 225 keys but only 172 distinct values, so some extensions share a type; the set of
// types counts those values.
TEST(ExtToMimeType, HoldsTheWholeTable) {
  const MimeRegistry& table = extToMimeType();
  EXPECT_EQ(table.size(), 225u);
  std::set<std::string> types;
  for (const auto& [ext, type] : table) {
    types.insert(type);
    ASSERT_GE(ext.size(), 2u) << ext;
    EXPECT_EQ(ext[0], '.') << ext;
    // lowerExtension leaves a key unchanged only if it is already in lookup form, so this rejects
    // any key that a lower-cased extension could never match.
    EXPECT_EQ(lowerExtension(ext), ext) << "key not lower-case: " << ext;
  }
  EXPECT_EQ(types.size(), 172u);

  const std::pair<const char*, const char*> samples[] = {
      {".3gp", "video/3gpp"},
      {".ez", "application/andrew-inset"},
      {".so", "application/octet-stream"},
      {".js", "application/x-javascript"},
      {".xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".t", "application/x-troff"},
      {".jpe", "image/jpeg"},
      {".silo", "model/mesh"},
      {".txt", "text/plain"},
      {".movie", "video/x-sgi-movie"},
      {".ice", "x-conference/x-cooltalk"},
  };
  for (const auto& [ext, type] : samples) {
    auto it = table.find(ext);
    ASSERT_NE(it, table.end()) << ext;
    EXPECT_EQ(it->second, type) << ext;
  }
}

// Only "/" stops the search for an extension: "dir.v1/readme" has none, while with a backslash the
// whole tail ".v1\\readme" is taken. A name that is all extension is kept whole, and a trailing
// dot alone gives ".".
TEST(ExtensionOf, OnlySlashSeparatesPathElements) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", ".JPG"}, {"archive.tar.gz", ".gz"},
      {"dir.v1/readme", ""}, {"dir.v1\\readme", ".v1\\readme"},
      {"noext", ""},         {"", ""},
      {".txt", ".txt"},      {"ends.", "."},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(extensionOf(path), ext) << path;
}

// An empty registry stands in for the system's, so only the library table answers. ".JPG" and
// ".PDF" hit only after lower-casing, while a lone "." or a backslash tail finds no entry.
TEST(TypeByExtension, LibraryTableWhenSystemHasNoEntry) {
  const MimeRegistry none;
  const std::pair<const char*, const char*> cases[] = {
      {"photos/Holiday.JPG", "image/jpeg"},
      {"a.b.c/report.PDF", "application/pdf"},
      {"archive.tar.gz", "application/x-gzip"},
      {"song.\xE2\x84\xAA"
       "AR",
       "audio/midi"},  // KELVIN SIGN lower-cases to "k": ".kar"
      {"dir.v1/readme", ""},
      {"dir.v1\\readme", ""},
      {"zuqprobeTestDownload20240101120000", ""},
      {"file.unknownext", ""},
      {"ends.", ""},
      {"", ""},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(typeByExtension(path, none), type) << path;
}

// The parsed registry maps ".js" to text/javascript while the library table holds
// application/x-javascript, so the first check shows which is asked first. ".pdf" is absent from
// the registry and falls through to the library table.
TEST(TypeByExtension, SystemRegistryWinsOverLibraryTable) {
  MimeRegistry system;
  parseMimeTypes("text/javascript js mjs\nimage/webp webp\n", system);
  EXPECT_EQ(typeByExtension("app.js", system), "text/javascript");
  EXPECT_EQ(typeByExtension("IMG.WEBP", system), "image/webp");
  EXPECT_EQ(typeByExtension("doc.pdf", system), "application/pdf");  // only in the library table
  EXPECT_EQ(typeByExtension("noext", system), "");
}

// Exercises the parser's line rules: "#" starts a comment anywhere, and tabs and runs of spaces
// separate words. The trailing CR is dropped and "Asc" becomes ".asc". A type with no extensions
// adds nothing, a first word without "/" drops the line, and ".txt" and ".keep" keep their earlier
// types.
TEST(ParseMimeTypes, ReadsTypesAndExtensionsAndFirstMentionWins) {
  MimeRegistry reg{{".keep", "application/x-already"}};
  parseMimeTypes(
      "# comment line\n"
      "text/plain\t\t\ttxt  Asc\r\n"
      "\n"
      "application/x-empty\n"
      "notatype foo\n"
      "image/png png # png images\n"
      "text/other txt keep\n",
      reg);
  const MimeRegistry want{{".keep", "application/x-already"},
                          {".txt", "text/plain"},
                          {".asc", "text/plain"},
                          {".png", "image/png"}};
  EXPECT_EQ(reg, want);
}

// The first key with a known type decides even when a later key also has one. Keys with a "/"
// after the last dot, or no keys at all, fall back to application/octet-stream.
TEST(ContentTypeFor, FirstKeyWithATypeElseOctetStream) {
  EXPECT_EQ(contentTypeFor({"local.pdf", "key.txt"}), "application/pdf");
  EXPECT_EQ(contentTypeFor({"local", "key.txt"}), "text/plain");
  EXPECT_EQ(contentTypeFor({"dir.v1/object"}), "application/octet-stream");
  EXPECT_EQ(contentTypeFor({"dir.v1\\object"}), "application/octet-stream");
  EXPECT_EQ(contentTypeFor({}), "application/octet-stream");
}

// Applies the options to an empty header map as a request would, so tests compare the resulting
// headers rather than Option objects.
std::map<std::string, std::string> headersOf(const std::vector<Option>& options) {
  std::map<std::string, std::string> headers;
  EXPECT_TRUE(handleOptions(headers, options).ok());
  return headers;
}

TEST(AddContentType, ChosenTypeComesFirstSoTheCallersOptionsWin) {
  using Headers = std::map<std::string, std::string>;
  // A key with no dot has no extension, so the default type is sent.
  EXPECT_EQ(headersOf(addContentType({}, {"zuqprobeTestDownload20240101120000"})),
            (Headers{{"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(headersOf(addContentType({}, {"local", "key.txt"})),
            (Headers{{"Content-Type", "text/plain"}}));

  // The caller's own ContentType must outlast the one chosen from "picture.png". opts.front()
  // still carries the chosen image/png, and the caller's two-entry list is left as it was.
  const std::vector<Option> callers{ContentType("text/plain"), setHeader("X-Zuq-Meta-Fake", "1")};
  const std::vector<Option> opts = addContentType(callers, {"picture.png"});
  EXPECT_EQ(opts.size(), 3u);
  EXPECT_EQ(callers.size(), 2u);
  EXPECT_EQ(headersOf(opts), (Headers{{"Content-Type", "text/plain"}, {"X-Zuq-Meta-Fake", "1"}}));
  EXPECT_EQ(headersOf({opts.front()}), (Headers{{"Content-Type", "image/png"}}));
}

}  // namespace
}  // namespace zuq
