#include "zuq/conn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/scratch.h"
#include "zuq/signing.h"
#include "zuq/transport.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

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
