/*
 * Tests handleResponse, checkRespCode and statusText on hand-made answers: answer() builds a
 * Response with a status, headers and an in-memory body, and each test checks the mapped error's
 * text or ServiceError fields and that the response comes back with a readable body.
 */
#include "zuq/response.h"

#include <gtest/gtest.h>

#include <memory>

namespace zuq {
namespace {

Response answer(int code, const std::string& status, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response r;
  r.statusCode = code;
  r.status = status;
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  // The body is set even when empty, so the tests can check that it survives handleResponse.
  r.body = std::make_unique<BytesReader>(body);
  return r;
}

// The RequestId in the document differs from the header's value, so the tests can tell which one
// is used.
const char* kNoSuchKey =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
    "<Message>The specified key does not exist.</Message><RequestId>FROMBODY</RequestId>"
    "<HostId>b.zuq.example.com</HostId><Extra>x</Extra></Error>";

TEST(HandleResponse, ServiceErrorDocument) {
  Result<Response> r = handleResponse(
      answer(404, "404 Not Found", kNoSuchKey, {{"x-zuq-request-id", "FROMHEADER"}}));
  const ServiceError* srv = r.err.as<ServiceError>();
  ASSERT_NE(srv, nullptr) << r.err.message();
  EXPECT_EQ(srv->StatusCode, 404);
  EXPECT_EQ(srv->Code, "NoSuchKey");
  EXPECT_EQ(srv->Message, "The specified key does not exist.");
  // The header is added in lower case and still found, and its value wins over the document's
  // RequestId.
  EXPECT_EQ(srv->RequestID, "FROMHEADER");
  EXPECT_EQ(srv->HostID, "b.zuq.example.com");
  EXPECT_EQ(r.err.message(),
            "zuq: service returned error: StatusCode=404, ErrorCode=NoSuchKey, "
            "ErrorMessage=The specified key does not exist., RequestId=FROMHEADER");
  // The response comes along, its body re-reading the bytes read.
  EXPECT_EQ(r.value.statusCode, 404);
  EXPECT_EQ(ReadAll(*r.value.body).value, kNoSuchKey);

  // Without the header the request id is empty, whatever the document says.
  Result<Response> noHeader = handleResponse(answer(404, "404 Not Found", kNoSuchKey));
  EXPECT_EQ(noHeader.err.as<ServiceError>()->RequestID, "");
}

TEST(HandleResponse, ErrorTextsByStatus) {
  struct Case {
    int code;
    const char* status;
    const char* body;
    const char* text;  // "" for no error
  } cases[] = {
      {403, "403 Forbidden", "", "zuq: service returned without a response body (403 Forbidden)"},
      {404, "404 Not Found", "", "zuq: service returned without a response body (404 Not Found)"},
      {505, "505 HTTP Version Not Supported", "",
       "zuq: service returned without a response body "
       "(505 HTTP Version Not Supported)"},
      {400, "400 Nope", "", "zuq: service returned without a response body (400 Nope)"},
      {302, "302 Found", "", "zuq: service returned 302,302 Found"},
      {300, "300 Multiple Choices", "x", "zuq: service returned 300,300 Multiple Choices"},
      {307, "307 Temporary Redirect", "", "zuq: service returned 307,307 Temporary Redirect"},
      {308, "308 Permanent Redirect", "", ""},
      {399, "399 Odd", "", ""},
      {506, "506 Variant Also Negotiates", "", ""},
      {507, "507 Insufficient Storage", "", ""},
      {200, "200 OK", "", ""},
      {204, "204 No Content", "", ""},
      {100, "100 Continue", "", ""},
  };
  // Each edge of the status ranges is covered: 300, 307, 400 and 505 give errors, while 308, 399,
  // 506 and 507 pass as plain responses; 300 with body "x" still gets the redirect text, which
  // ignores the body.
  for (const Case& c : cases) {
    Result<Response> r = handleResponse(answer(c.code, c.status, c.body));
    EXPECT_EQ(r.err.message(), c.text) << c.code;
    EXPECT_EQ(r.value.statusCode, c.code);
    // Each case keeps a body on the response, whether it was read into memory for an error status
    // or left untouched.
    ASSERT_NE(r.value.body, nullptr);
  }
}

TEST(HandleResponse, BodyThatIsNoErrorDocumentShowsStatusAndStart) {
  std::string html = "<html><body>\n" + std::string(300, 'x') + "</body></html>";
  Result<Response> r = handleResponse(answer(502, "502 Bad Gateway", html));
  ASSERT_TRUE(r.err.isText());
  // The prefix "<html><body>\n" is 13 bytes, so the 200-byte cut keeps 187 x's; the newline shows
  // as a space and "..." marks the cut.
  EXPECT_EQ(r.err.message(),
            "zuq: service returned an answer that is not an error document (502 Bad Gateway): "
            "<html><body> " +
                std::string(187, 'x') + "...");
  // Well-formed XML with another root is still not the error document, and being under 200 bytes
  // it is quoted whole.
  Result<Response> wrongRoot =
      handleResponse(answer(403, "403 Forbidden", "<Fault><Code>X</Code></Fault>"));
  EXPECT_EQ(wrongRoot.err.message(),
            "zuq: service returned an answer that is not an error document (403 Forbidden): "
            "<Fault><Code>X</Code></Fault>");
}

TEST(HandleResponse, UnreadableErrorBodyReturnsReadError) {
  class Failing : public Reader {
    // Every read fails at once, so no bytes are kept.
    Result<size_t> Read(char*, size_t) override { return {0, Error::Text("read failed")}; }
  };
  Response r;
  r.statusCode = 500;
  r.status = "500 Internal Server Error";
  r.body = std::make_unique<Failing>();
  Result<Response> out = handleResponse(std::move(r));
  EXPECT_EQ(out.err.message(), "read failed");
  // On a read failure no response comes back: the value is an empty Response with no body.
  EXPECT_EQ(out.value.body, nullptr);
}

TEST(CheckRespCode, AllowedOrUnexpected) {
  EXPECT_TRUE(checkRespCode(204, {200, 204}).ok());
  Error err = checkRespCode(200, {204});
  const UnexpectedStatusCodeError* u = err.as<UnexpectedStatusCodeError>();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Got(), 200);
  EXPECT_EQ(err.message(),
            "zuq: status code from service response is 200 OK; was expecting 204 No Content");
  EXPECT_EQ(checkRespCode(413, {200, 206}).message(),
            "zuq: status code from service response is 413 Request Entity Too Large; was "
            "expecting 200 OK or 206 Partial Content");
  // 299 has no reason phrase, so its text is empty and leaves a trailing space after the code.
  EXPECT_EQ(checkRespCode(299, {418}).message(),
            "zuq: status code from service response is 299 ; was expecting 418 I'm a teapot");
}

// Codes without a phrase, such as 306, 308, 422 and 507, map to an empty string.
TEST(StatusText, ReasonPhrases) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"},
      {204, "No Content"},
      {206, "Partial Content"},
      {302, "Found"},
      {306, ""},
      {307, "Temporary Redirect"},
      {308, ""},
      {408, "Request Timeout"},
      {414, "Request-URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {422, ""},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, ""},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(statusText(code), text) << code;
}

}  // namespace
}  // namespace zuq
