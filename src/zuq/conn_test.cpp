#include "zuq/conn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/scratch.h"
#include "zuq/transport.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

Response answer(int code, const std::string& status, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response r;
  r.statusCode = code;
  r.status = status;
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  r.body = std::make_unique<BytesReader>(body);
  return r;
}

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
  for (const Case& c : cases) {
    Result<Response> r = handleResponse(answer(c.code, c.status, c.body));
    EXPECT_EQ(r.err.message(), c.text) << c.code;
    EXPECT_EQ(r.value.statusCode, c.code);
    ASSERT_NE(r.value.body, nullptr);
  }
}

TEST(HandleResponse, BodyThatIsNoErrorDocumentShowsStatusAndStart) {
  std::string html = "<html><body>\n" + std::string(300, 'x') + "</body></html>";
  Result<Response> r = handleResponse(answer(502, "502 Bad Gateway", html));
  ASSERT_TRUE(r.err.isText());
  EXPECT_EQ(r.err.message(),
            "zuq: service returned an answer that is not an error document (502 Bad Gateway): "
            "<html><body> " +
                std::string(187, 'x') + "...");
  Result<Response> wrongRoot =
      handleResponse(answer(403, "403 Forbidden", "<Fault><Code>X</Code></Fault>"));
  EXPECT_EQ(wrongRoot.err.message(),
            "zuq: service returned an answer that is not an error document (403 Forbidden): "
            "<Fault><Code>X</Code></Fault>");
}

TEST(HandleResponse, UnreadableErrorBodyReturnsReadError) {
  class Failing : public Reader {
    Result<size_t> Read(char*, size_t) override { return {0, Error::Text("read failed")}; }
  };
  Response r;
  r.statusCode = 500;
  r.status = "500 Internal Server Error";
  r.body = std::make_unique<Failing>();
  Result<Response> out = handleResponse(std::move(r));
  EXPECT_EQ(out.err.message(), "read failed");
  EXPECT_EQ(out.value.body, nullptr);
}

TEST(ServiceErrFromXML, UnclosedDocumentFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's XmlLite closes elements left open at the end of input without an error";
#endif
  Result<ServiceError> broken = serviceErrFromXML("<Error><Code>X</Code>", 400, "R");
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.value.StatusCode, 0);  // left unset on failure
}

TEST(ServiceErrFromXML, DecodingFailures) {
  Result<ServiceError> empty = serviceErrFromXML("", 400, "R");
  EXPECT_EQ(empty.err.message(), "EOF");
  Result<ServiceError> ok = serviceErrFromXML(
      "<Error><Code>A&amp;B</Code><Message><![CDATA[x<y]]></Message></Error>", 409, "R");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value.XMLName, "Error");
  EXPECT_EQ(ok.value.Code, "A&B");
  EXPECT_EQ(ok.value.Message, "x<y");
  EXPECT_EQ(ok.value.StatusCode, 409);
  EXPECT_EQ(ok.value.RequestID, "R");
}

TEST(XmlUnmarshal, FieldsByElementName) {
  std::string bucket, key, upload;
  int64_t number = 0;
  BytesReader doc(
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>dir/k</Key>"
      "<UploadId>U1</UploadId><Other/><Number> 42 </Number></InitiateMultipartUploadResult>");
  Error err = xmlUnmarshal(
      doc, "InitiateMultipartUploadResult",
      {{"Bucket", &bucket}, {"Key", &key}, {"UploadId", &upload}, {"Number", nullptr, &number}});
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(bucket, "b");
  EXPECT_EQ(key, "dir/k");
  EXPECT_EQ(upload, "U1");
  EXPECT_EQ(number, 42);
  EXPECT_EQ(xmlUnmarshal("<Other/>", "Error", {}).message(),
            "expected element type <Error> but have <Other>");
  EXPECT_FALSE(xmlUnmarshal("<R><N>x1</N></R>", "R", {{"N", nullptr, &number}}).ok());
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
  EXPECT_EQ(checkRespCode(299, {418}).message(),
            "zuq: status code from service response is 299 ; was expecting 418 I'm a teapot");
}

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

TEST(HttpDate, Rfc1123InGmt) {
  using namespace std::chrono;
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(1136214245))),
            "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(951782400) + milliseconds(999))),
            "Tue, 29 Feb 2000 00:00:00 GMT");
}

// A temporary file with the given content, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) : path_(dir_.file("body")) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  const std::string& path() const { return path_; }

 private:
  ScratchDir dir_;
  std::string path_;
};

TEST(HandleBody, LengthDigestAndFraming) {
  Request none;
  Result<requestBody> noBody = handleBody(none, nullptr);
  EXPECT_EQ(none.Headers.Get("Content-Length"), "0");
  EXPECT_FALSE(none.Headers.Has("Content-MD5"));
  EXPECT_EQ(noBody.value.reader, nullptr);

  TempFile empty("");
  auto emptyFile = File::Open(empty.path()).value;
  Request e;
  Result<requestBody> eb = handleBody(e, emptyFile.get());
  ASSERT_TRUE(eb.ok());
  EXPECT_EQ(e.Headers.Get("Content-Length"), "0");
  EXPECT_EQ(e.Headers.Get("Content-MD5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(eb.value.bytes, 0);
  EXPECT_FALSE(eb.value.chunked);

  // A file is digested, then rewound and sent from the same reader: no copy.
  TempFile hello("hello world");
  auto file = File::Open(hello.path()).value;
  Request f;
  Result<requestBody> fb = handleBody(f, file.get());
  ASSERT_TRUE(fb.ok());
  EXPECT_EQ(f.Headers.Get("Content-Length"), "11");
  EXPECT_EQ(f.Headers.Get("Content-MD5"), "XrY7u+Ae7tCTyyK7j1rNww==");
  EXPECT_EQ(fb.value.reader, file.get());
  EXPECT_EQ(fb.value.owned, nullptr);
  EXPECT_EQ(file->Tell(), 0);

  // A window of a file announces no length: chunked, digest of exactly its bytes.
  SectionReader window(file.get(), 6, 5);
  Request s;
  Result<requestBody> sb = handleBody(s, &window);
  ASSERT_TRUE(sb.ok());
  EXPECT_EQ(s.Headers.Get("Content-Length"), "0");
  EXPECT_EQ(s.Headers.Get("Content-MD5"), md5Base64("world"));
  EXPECT_EQ(sb.value.bytes, 5);
  EXPECT_TRUE(sb.value.chunked);
  EXPECT_EQ(window.Tell(), 0);
}

TEST(HandleBody, ABodyThatReadsShortFailsBeforeAnythingIsSent) {
  TempFile hello("hello world");
  auto file = File::Open(hello.path()).value;

  // A window the file no longer holds to its end.
  SectionReader window(file.get(), 6, 100);
  Request s;
  EXPECT_EQ(handleBody(s, &window).err.message(),
            "zuq: read " + hello.path() +
                ": the file ends at byte 11, inside the window of bytes "
                "6 to 105");

  // A file whose bytes do not match the size it announces (here: read from the middle).
  ASSERT_TRUE(file->Seek(6).ok());
  Request mid;
  EXPECT_EQ(
      handleBody(mid, file.get()).err.message(),
      "zuq: read " + hello.path() + ": the body holds 5 bytes, not the 11 its length announces");

  // A read error part way, whether the body is digested in place or buffered.
  class Failing : public Reader {
   public:
    explicit Failing(bool seekable) : seekable_(seekable) {}
    Result<size_t> Read(char* buf, size_t n) override {
      if (pos_ >= 3) return {0, Error::Text("read /data/f.bin: input/output error")};
      size_t k = std::min<size_t>(n, 3);
      std::memcpy(buf, "abc", k);
      pos_ += static_cast<int64_t>(k);
      return {k, Error()};
    }
    bool Seekable() const override { return seekable_; }
    int64_t Tell() const override { return pos_; }
    Error Seek(int64_t offset) override {
      pos_ = offset;
      return Error();
    }

   private:
    bool seekable_;
    int64_t pos_ = 0;
  };
  for (bool seekable : {true, false}) {
    Failing failing(seekable);
    Request r;
    Result<requestBody> b = handleBody(r, &failing);
    EXPECT_EQ(b.err.message(), "read /data/f.bin: input/output error") << seekable;
    EXPECT_EQ(b.value.reader, nullptr);
  }
}

}  // namespace
}  // namespace zuq
