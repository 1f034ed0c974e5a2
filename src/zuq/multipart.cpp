#include "zuq/multipart.h"

#include <algorithm>

#include "zuq/io.h"

namespace zuq {

namespace {
const int64_t kMaxParts = 10000;

bool isXmlChar(int32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

void appendEscapedXml(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    int32_t r = nextRune(text, i);
    switch (r) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (isXmlChar(r)) {
          out.append(text, start, i - start);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD: keeps the document well formed
        }
    }
  }
}
}  // namespace

int32_t nextRune(const std::string& s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  int32_t r, min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return r;
}

Result<std::vector<FileChunk>> SplitFileByPartSize(const std::string& fileName, int64_t chunkSize) {
  Result<std::vector<FileChunk>> res;
  if (chunkSize <= 0) {
    res.err = Error::Text("chunkSize invalid");
    return res;
  }
  auto file = File::Open(fileName);
  if (!file.ok()) {
    res.err = file.err;
    return res;
  }
  auto info = file.value->Stat();
  file.value->Close();
  if (!info.ok()) {
    res.err = info.err;
    return res;
  }
  const int64_t size = info.value.size;
  const int64_t chunkN = size / chunkSize;
  if (chunkN >= kMaxParts) {
    res.err = Error::Text("Too many parts, please increase part size.");
    return res;
  }
  for (int64_t i = 0; i < chunkN; ++i) {
    res.value.push_back(FileChunk{static_cast<int>(i + 1), i * chunkSize, chunkSize});
  }
  if (size % chunkSize != 0) {
    res.value.push_back(
        FileChunk{static_cast<int>(chunkN + 1), chunkN * chunkSize, size % chunkSize});
  }
  return res;
}

void sortUploadParts(std::vector<UploadPart>& parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const UploadPart& a, const UploadPart& b) {
    return a.PartNumber < b.PartNumber;
  });
}

std::string completeMultipartUploadXML(const std::vector<UploadPart>& parts) {
  std::string out = "<CompleteMultipartUpload>";
  for (const auto& p : parts) {
    out += "<Part><PartNumber>";
    out += std::to_string(p.PartNumber);
    out += "</PartNumber><ETag>";
    appendEscapedXml(out, p.ETag);
    out += "</ETag></Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

}  // namespace zuq
