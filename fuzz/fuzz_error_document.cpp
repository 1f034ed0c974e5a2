// Decodes answers of the storage service: an arbitrary body under an arbitrary status through
// the answer mapping, and error documents written from arbitrary field texts, which must decode
// back to the same texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zuq/response.h"
#include "zuq/io.h"
#include "zuq/xml.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (c >= 0x80 && (c < 0xC2 || c > 0xF4)) return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// An arbitrary body under an arbitrary status.
void mapAnswer(FuzzedDataProvider& in) {
  const int code = in.ConsumeIntegralInRange(100, 599);
  const std::string requestID = in.ConsumeRandomLengthString(64);
  const std::string body = in.ConsumeRemainingBytesAsString();

  zuq::Response resp;
  resp.statusCode = code;
  resp.status = std::to_string(code) + " Status";
  resp.headers.Set("X-Zuq-Request-Id", requestID);
  resp.body = std::make_unique<zuq::BytesReader>(body);
  zuq::Result<zuq::Response> r = zuq::handleResponse(std::move(resp));

  if (code >= 400 && code <= 505) {
    check(!r.err.ok(), "an error status is an error");
    check(r.value.body != nullptr, "the error body can be read again");
    zuq::Result<std::string> again = zuq::ReadAll(*r.value.body);
    check(again.ok() && again.value == body, "the error body reads back unchanged");
    if (const auto* srv = r.err.as<zuq::ServiceError>()) {
      check(srv->StatusCode == code, "status code from the answer");
      check(srv->RequestID == requestID, "request id from the answer header");
    } else {
      check(r.err.isText(), "a body that is no error document is a text error");
      const std::string text = r.err.message();
      // The quoted start of the body: at most 200 bytes, no control characters, and no
      // character cut in half.
      check(text.size() <= 200 + 200, "the quoted body start is short");
      for (char c : text) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no controls");
      if (validUtf8(body)) check(validUtf8(text), "the quoted body start is valid UTF-8");
    }
  } else if (code >= 300 && code <= 307) {
    check(r.err.isText(), "a redirect is a text error");
  } else {
    check(r.err.ok(), "other statuses are answers");
  }

  // The same bytes read as a record with a number field.
  std::string etag;
  int64_t number = 0;
  (void)zuq::xmlUnmarshal(body, "Part", {{"PartNumber", nullptr, &number}, {"ETag", &etag}});
}

// Field text as an XML document holds it: escaped, or inside a CDATA section.
std::string xmlText(const std::string& s, bool cdata) {
  if (cdata && s.find("]]>") == std::string::npos) return "<![CDATA[" + s + "]]>";
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Texts a document can carry unchanged: no NUL, no carriage return (read as a line end).
std::string fieldText(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRandomLengthString(200);
  std::erase_if(s, [](char c) { return c == '\0' || c == '\r'; });
  return s;
}

// An error document written from field texts decodes back to them.
void roundTrip(FuzzedDataProvider& in) {
  const std::string code = fieldText(in), message = fieldText(in), hostID = fieldText(in);
  const std::string extra = fieldText(in);
  const bool cdata = in.ConsumeBool();
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>";
  doc += "<Code>" + xmlText(code, cdata) + "</Code>";
  doc += "<Unknown a=\"1\">" + xmlText(extra, !cdata) + "</Unknown>";
  doc += "<Message>" + xmlText(message, !cdata) + "</Message>";
  doc += "<RequestId>ignored</RequestId>";
  doc += "<HostId>" + xmlText(hostID, cdata) + "</HostId></Error>";

  zuq::Result<zuq::ServiceError> r = zuq::serviceErrFromXML(doc, 403, "rid");
  check(r.ok(), "a written error document decodes");
  check(r.value.Code == code, "Code");
  check(r.value.Message == message, "Message");
  check(r.value.HostID == hostID, "HostId");
  check(r.value.RequestID == "rid" && r.value.StatusCode == 403, "answer fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    roundTrip(in);
  } else {
    mapAnswer(in);
  }
  return 0;
}
