/*
 * Maps file names to MIME types. A name's extension is the text from its last dot, lowered in
 * ASCII plus two Unicode letters, and is looked up first in the system registry and then in a
 * built-in table made once from a sorted list; parseMimeTypes fills a registry from mime.types
 * text. contentTypeFor picks the type of the first key whose extension is known, falling back to
 * application/octet-stream, and addContentType puts that type in front of a caller's options.
 */
#include "zuq/mime.h"

#include <sstream>
#include <utility>

namespace zuq {

namespace {

// One row of the built-in list: an extension with its leading dot, in lower case, and its type.
struct ExtType {
  const char* ext;
  const char* type;
};

// Sorted by extension.
constexpr ExtType kExtTypes[] = {
    {".3gp", "video/3gpp"},
    {".ai", "application/postscript"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".apk", "application/vnd.android.package-archive"},
    {".asc", "text/plain"},
    {".atom", "application/atom+xml"},
    {".au", "audio/basic"},
    {".avi", "video/x-msvideo"},
    {".bcpio", "application/x-bcpio"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".cdf", "application/x-netcdf"},
    {".cgm", "image/cgm"},
    {".chrt", "application/x-kchart"},
    {".class", "application/octet-stream"},
    {".cpio", "application/x-cpio"},
    {".cpt", "application/mac-compactpro"},
    {".csh", "application/x-csh"},
    {".css", "text/css"},
    {".dcr", "application/x-director"},
    {".dif", "video/x-dv"},
    {".dir", "application/x-director"},
    {".djv", "image/vnd.djvu"},
    {".djvu", "image/vnd.djvu"},
    {".dll", "application/octet-stream"},
    {".dmg", "application/octet-stream"},
    {".dms", "application/octet-stream"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {".dtd", "application/xml-dtd"},
    {".dv", "video/x-dv"},
    {".dvi", "application/x-dvi"},
    {".dxr", "application/x-director"},
    {".eps", "application/postscript"},
    {".etx", "text/x-setext"},
    {".exe", "application/octet-stream"},
    {".ez", "application/andrew-inset"},
    {".flv", "video/x-flv"},
    {".gif", "image/gif"},
    {".gram", "application/srgs"},
    {".grxml", "application/srgs+xml"},
    {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"},
    {".hdf", "application/x-hdf"},
    {".hqx", "application/mac-binhex40"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ice", "x-conference/x-cooltalk"},
    {".ico", "image/x-icon"},
    {".ics", "text/calendar"},
    {".ief", "image/ief"},
    {".ifb", "text/calendar"},
    {".iges", "model/iges"},
    {".igs", "model/iges"},
    {".jad", "text/vnd.sun.j2me.app-descriptor"},
    {".jar", "application/x-java-archive"},
    {".jnlp", "application/x-java-jnlp-file"},
    {".jp2", "image/jp2"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/x-javascript"},
    {".kar", "audio/midi"},
    {".kil", "application/x-killustrator"},
    {".ksp", "application/x-kspread"},
    {".latex", "application/x-latex"},
    {".lha", "application/octet-stream"},
    {".lzh", "application/octet-stream"},
    {".m3u", "audio/x-mpegurl"},
    {".m4a", "audio/mp4a-latm"},
    {".m4p", "audio/mp4a-latm"},
    {".m4u", "video/vnd.mpegurl"},
    {".m4v", "video/x-m4v"},
    {".mac", "image/x-macpaint"},
    {".man", "application/x-troff-man"},
    {".mathml", "application/mathml+xml"},
    {".me", "application/x-troff-me"},
    {".mesh", "model/mesh"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".mif", "application/vnd.mif"},
    {".mov", "video/quicktime"},
    {".movie", "video/x-sgi-movie"},
    {".mp2", "audio/mpeg"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpe", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpga", "audio/mpeg"},
    {".ms", "application/x-troff-ms"},
    {".msh", "model/mesh"},
    {".mxu", "video/vnd.mpegurl"},
    {".nc", "application/x-netcdf"},
    {".oda", "application/oda"},
    {".odb", "application/vnd.oasis.opendocument.database"},
    {".odc", "application/vnd.oasis.opendocument.chart"},
    {".odf", "application/vnd.oasis.opendocument.formula"},
    {".odg", "application/vnd.oasis.opendocument.graphics"},
    {".odi", "application/vnd.oasis.opendocument.image"},
    {".odm", "application/vnd.oasis.opendocument.text-master"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ogg", "application/ogg"},
    {".ogv", "video/ogv"},
    {".otg", "application/vnd.oasis.opendocument.graphics-template"},
    {".oth", "application/vnd.oasis.opendocument.text-web"},
    {".otp", "application/vnd.oasis.opendocument.presentation-template"},
    {".ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {".ott", "application/vnd.oasis.opendocument.text-template"},
    {".pbm", "image/x-portable-bitmap"},
    {".pct", "image/pict"},
    {".pdb", "chemical/x-pdb"},
    {".pdf", "application/pdf"},
    {".pgm", "image/x-portable-graymap"},
    {".pgn", "application/x-chess-pgn"},
    {".pic", "image/pict"},
    {".pict", "image/pict"},
    {".png", "image/png"},
    {".pnm", "image/x-portable-anymap"},
    {".pnt", "image/x-macpaint"},
    {".pntg", "image/x-macpaint"},
    {".potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {".ppm", "image/x-portable-pixmap"},
    {".ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".ps", "application/postscript"},
    {".qt", "video/quicktime"},
    {".qti", "image/x-quicktime"},
    {".qtif", "image/x-quicktime"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".ras", "image/x-cmu-raster"},
    {".rdf", "application/rdf+xml"},
    {".rgb", "image/x-rgb"},
    {".rm", "application/vnd.rn-realmedia"},
    {".roff", "application/x-troff"},
    {".rpm", "application/x-rpm"},
    {".rtf", "text/rtf"},
    {".rtx", "text/richtext"},
    {".sgm", "text/sgml"},
    {".sgml", "text/sgml"},
    {".sh", "application/x-sh"},
    {".shar", "application/x-shar"},
    {".silo", "model/mesh"},
    {".sis", "application/vnd.symbian.install"},
    {".sit", "application/x-stuffit"},
    {".skd", "application/x-koan"},
    {".skm", "application/x-koan"},
    {".skp", "application/x-koan"},
    {".skt", "application/x-koan"},
    {".sldx", "application/vnd.openxmlformats-officedocument.presentationml.slide"},
    {".smi", "application/smil"},
    {".smil", "application/smil"},
    {".snd", "audio/basic"},
    {".so", "application/octet-stream"},
    {".spl", "application/x-futuresplash"},
    {".src", "application/x-wais-source"},
    {".stc", "application/vnd.sun.xml.calc.template"},
    {".std", "application/vnd.sun.xml.draw.template"},
    {".sti", "application/vnd.sun.xml.impress.template"},
    {".stw", "application/vnd.sun.xml.writer.template"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".svg", "image/svg+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".sxc", "application/vnd.sun.xml.calc"},
    {".sxd", "application/vnd.sun.xml.draw"},
    {".sxg", "application/vnd.sun.xml.writer.global"},
    {".sxi", "application/vnd.sun.xml.impress"},
    {".sxm", "application/vnd.sun.xml.math"},
    {".sxw", "application/vnd.sun.xml.writer"},
    {".t", "application/x-troff"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".torrent", "application/x-bittorrent"},
    {".tr", "application/x-troff"},
    {".tsv", "text/tab-separated-values"},
    {".txt", "text/plain"},
    {".ustar", "application/x-ustar"},
    {".vcd", "application/x-cdlink"},
    {".vrml", "model/vrml"},
    {".vxml", "application/voicexml+xml"},
    {".wav", "audio/x-wav"},
    {".wax", "audio/x-ms-wax"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wbxml", "application/vnd.wap.wbxml"},
    {".webm", "video/webm"},
    {".wm", "video/x-ms-wm"},
    {".wma", "audio/x-ms-wma"},
    {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".wmv", "video/x-ms-wmv"},
    {".wmx", "video/x-ms-wmx"},
    {".wrl", "model/vrml"},
    {".wvx", "video/x-ms-wvx"},
    {".xbm", "image/x-xbitmap"},
    {".xht", "application/xhtml+xml"},
    {".xhtml", "application/xhtml+xml"},
    {".xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {".xml", "application/xml"},
    {".xpm", "image/x-xpixmap"},
    {".xsl", "application/xml"},
    {".xslt", "application/xslt+xml"},
    {".xul", "application/vnd.mozilla.xul+xml"},
    {".xwd", "image/x-xwindowdump"},
    {".xyz", "chemical/x-xyz"},
    {".zip", "application/zip"},
};

// A missing key gives the empty string, which callers read as not found, so an extension mapped to
// an empty type counts as unknown.
std::string lookup(const MimeRegistry& registry, const std::string& key) {
  auto it = registry.find(key);
  return it == registry.end() ? std::string() : it->second;
}

}  // namespace

// Built on the first call from kExtTypes; C++ initializes a function-local static once even when
// several threads call at the same time. The map is handed out as const and is not changed
// afterwards.
const MimeRegistry& extToMimeType() {
  static const MimeRegistry table = [] {
    MimeRegistry m;
    // emplace keeps the first row for an extension that appears twice.
    for (const ExtType& e : kExtTypes) m.emplace(e.ext, e.type);
    return m;
  }();
  return table;
}

std::string extensionOf(std::string_view filePath) {
  // Only the text from the last dot counts, so "a.tar.gz" gives ".gz".
  size_t dot = filePath.rfind('.');
  if (dot == std::string_view::npos) return "";
  // A dot followed by a slash belongs to a directory name, so "dir.v2/readme" has no extension. A
  // trailing dot gives "." and a leading one, as in ".profile", gives the whole name.
  if (filePath.find('/', dot) != std::string_view::npos) return "";
  return std::string(filePath.substr(dot));
}

std::string lowerExtension(std::string_view ext) {
  std::string out;
  out.reserve(ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    // Only ASCII A to Z are lowered byte by byte; other bytes are copied, so multi-byte letters
    // keep their case except the two handled below.
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out += 'k';
      i += 2;
    } else if (ext.substr(i, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      // The two UTF-8 bytes become one 'i'; adding 1 here plus the loop's step moves past both.
      out += 'i';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

// Reads lines in the mime.types layout: a type followed by its extensions, separated by blanks,
// with # starting a comment that runs to the end of the line.
void parseMimeTypes(std::string_view text, MimeRegistry& registry) {
  std::istringstream in{std::string(text)};
  std::string line;
  // Lines may end in CRLF: the '\r' is whitespace to >>, so it never joins an extension.
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type;
    // Lines with no words, or whose first word has no slash, are skipped and add nothing.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    for (std::string ext; words >> ext;) {
      // Extensions may be written with or without the dot; both "png" and ".PNG" become the key
      // ".png". A word read by >> is never empty, so front() is defined.
      if (ext.front() != '.') ext.insert(0, 1, '.');
      // emplace leaves an existing key alone, so the first line naming an extension wins, both
      // within one text and over entries the registry already held.
      registry.emplace(lowerExtension(ext), type);
    }
  }
}

// The system registry is a parameter; TypeByExtension passes the one systemMimeTypes returns.
std::string typeByExtension(const std::string& filePath, const MimeRegistry& system) {
  std::string ext = extensionOf(filePath);
  // A name with no extension has no type, and neither registry is asked.
  if (ext.empty()) return "";
  // The system's registry is asked first; it compares extensions without regard to case.
  const std::string key = lowerExtension(ext);
  // A system entry wins over the built-in table: for "photo.JPG" the key is ".jpg", and only when
  // the system has no type for it does the table give image/jpeg.
  if (std::string type = lookup(system, key); !type.empty()) return type;
  return lookup(extToMimeType(), key);
}

std::string TypeByExtension(const std::string& filePath) {
  return typeByExtension(filePath, systemMimeTypes());
}

std::string contentTypeFor(const std::vector<std::string>& keys) {
  // Keys are tried in order and the first with a known type decides: {"data", "notes.txt",
  // "x.png"} gives text/plain. An empty list, or one with no known extension, gives
  // application/octet-stream.
  for (const std::string& key : keys) {
    if (std::string type = TypeByExtension(key); !type.empty()) return type;
  }
  return "application/octet-stream";
}

std::vector<Option> addContentType(const std::vector<Option>& options,
                                   const std::vector<std::string>& keys) {
  // The result is a new vector, one longer than options, which is left unchanged.
  std::vector<Option> out;
  out.reserve(options.size() + 1);
  // The derived ContentType goes first and the caller's options follow in their order, so a
  // ContentType the caller passed comes after it.
  out.push_back(ContentType(contentTypeFor(keys)));
  out.insert(out.end(), options.begin(), options.end());
  return out;
}

}  // namespace zuq
