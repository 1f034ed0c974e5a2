// The answer's mapping to a response or an error.
#include "zuq/response.h"

#include <algorithm>

#include "zuq/xml.h"

namespace zuq {

namespace {

// The first bytes of a body as one readable line, cut at a character boundary.
std::string bodyStart(const std::string& body) {
  constexpr size_t kMax = 200;
  size_t n = std::min(body.size(), kMax);
  while (n > 0 && n < body.size() && (static_cast<unsigned char>(body[n]) & 0xc0) == 0x80) --n;
  std::string s = body.substr(0, n);
  for (char& c : s) {
    // Control characters and DEL become spaces, so the quoted body stays on one line of the error
    // text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (n < body.size()) s += "...";
  return s;
}

}  // namespace

Result<std::string> readAtMost(Reader& r, size_t limit) {
  std::string out;
  char buf[32 * 1024];
  // Stops once limit+1 bytes are held; each read asks for no more than what reaches that, e.g.
  // with limit 10 and 8 held it asks for 3.
  while (out.size() <= limit) {
    Result<size_t> got = r.Read(buf, std::min(sizeof buf, limit + 1 - out.size()));
    // A failing read still returns the bytes read so far, together with its error.
    if (!got.ok()) return {std::move(out), got.err};
    if (got.value == 0) break;
    out.append(buf, got.value);
  }
  return {std::move(out), Error()};
}

Result<Response> handleResponse(Response resp) {
  const int code = resp.statusCode;
  if (code >= 400 && code <= 505) {
    Result<std::string> body = readResponseBody(resp);
    if (!body.ok()) return {Response{}, body.err};
    Error err;
    if (body.value.empty()) {
      err = Error::Text("zuq: service returned without a response body (" + resp.status + ")");
    } else {
      Result<ServiceError> srv =
          serviceErrFromXML(body.value, code, resp.headers.Get("X-Zuq-Request-Id"));
      if (srv.ok()) {
        err = Error(srv.value);
      } else {
        err = Error::Text(std::string(kNotErrorDocumentText) + " (" + resp.status +
                          "): " + bodyStart(body.value));
      }
    }
    // The consumed body is replaced by one that re-reads the kept bytes, so the caller can still
    // read it.
    resp.body = std::make_unique<BytesReader>(std::move(body.value));
    return {std::move(resp), err};
  }
  if (code >= 300 && code <= 307) {
    Error err = Error::Text("zuq: service returned " + std::to_string(code) + "," + resp.status);
    return {std::move(resp), err};
  }
  return {std::move(resp), Error()};
}

Result<std::string> readResponseBody(Response& resp) {
  if (!resp.body) return {"", Error()};
  Result<std::string> kept = readAtMost(*resp.body, kMaxKeptAnswer);
  (void)resp.body->Close();  // what was kept is all that is wanted from it
  // Holding one byte past kMaxKeptAnswer means the body was cut; a read error instead comes back
  // as it is, with the bytes got.
  if (kept.ok() && kept.value.size() > kMaxKeptAnswer) {
    return {"", Error::Text("zuq: service returned an answer too large to keep (" + resp.status +
                            "): more than 1 MiB")};
  }
  return kept;
}

// A linear scan; an empty allowed list rejects every code.
Error checkRespCode(int respCode, const std::vector<int>& allowed) {
  for (int code : allowed) {
    if (code == respCode) return Error();
  }
  return Error(UnexpectedStatusCodeError{allowed, respCode});
}

}  // namespace zuq
