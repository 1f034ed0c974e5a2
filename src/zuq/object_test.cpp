// Object operations against the emulator: what each request carries (content type, append
// query), which answers each operation accepts, and what lands in local files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/object_fixture.h"
#include "support/peak_memory.h"
#include "zuq/client.h"
#include "zuq/io.h"
#include "zuq/option.h"

namespace zuq {
namespace {

namespace fs = std::filesystem;

// Each case starts from a reset, so the log holds only its own PUT. The expected types show that a
// key without an extension, such as the first key or folder.v2/readme whose dot sits in a
// directory name, is sent as application/octet-stream. An upload from a local file takes its type
// from that file when it gives one (report.pdf) and otherwise from the key (noextension under
// notes.txt gives text/plain). A ContentType option overrides both.
TEST_F(ObjectOps, UploadsAnnounceTheTypeOfTheirKeysAndACallersTypeWins) {
  writeFile("report.pdf", "%PDF-");
  writeFile("noextension", "plain bytes");
  struct Case {
    std::string key, localFile;  // localFile empty: PutObject from memory
    std::vector<Option> options;
    std::string wantType;
  };
  const Case cases[] = {
      {"zuqprobeTestDownload20240101120000", "", {}, "application/octet-stream"},
      {"folder.v2/readme", "", {}, "application/octet-stream"},
      {"photo.png", "", {}, "image/png"},
      {"photo.png", "", {ContentType("text/plain")}, "text/plain"},
      {"notes.txt", "report.pdf", {}, "application/pdf"},
      {"notes.txt", "noextension", {}, "text/plain"},
      {"notes.txt", "report.pdf", {ContentType("image/gif")}, "image/gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " from " + (c.localFile.empty() ? "memory" : c.localFile));
    ASSERT_TRUE(emu_->reset());
    std::string content = "content of " + c.key;
    Error err;
    if (c.localFile.empty()) {
      BytesReader body(content);
      err = bucket_.PutObject(c.key, body, c.options);
    } else {
      // For a file upload the stored bytes must equal the local file, so the expectation is reread
      // from it.
      content = readFile(c.localFile);
      err = bucket_.PutObjectFromFile(c.key, c.localFile, c.options);
    }
    ASSERT_TRUE(err.ok()) << err.message();
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "PUT");
    // header() matches the name without regard to case, so this holds however the client spells
    // Content-Type.
    EXPECT_EQ(header(log[0], "Content-Type"), c.wantType);
    EXPECT_EQ(stored(c.key), content);
  }
}

// A key that needs escaping lands under its own name whichever URL form reaches the bucket.
TEST_F(ObjectOps, KeysThatNeedEscapingLandUnderTheirOwnNameInEveryUrlForm) {
  // The expected prefixes show three ways to the same bucket. With the host endpoint the path
  // starts at /. With the IP endpoint the bucket becomes the first path segment. A CNAME host with
  // UseCname(true) again starts at /.
  const std::string port = std::to_string(emu_->port());
  const struct {
    std::string endpoint;
    bool cname;
    std::string pathPrefix;
  } forms[] = {
      {emu_->hostEndpoint(), false, "/"},
      {emu_->ipEndpoint(), false, std::string("/") + kBucket + "/"},
      {std::string(kCnameHost) + ":" + port, true, "/"},
  };
  // Each pair is a key and the path segment it must become. A slash inside a key becomes %2F, a
  // space '+', '+' itself %2B and '%' %25, so "100% a+b" turns into "100%25+a%2Bb".
  const std::pair<std::string, std::string> keys[] = {
      {"q?x.txt", "q%3Fx.txt"},
      {"h#x", "h%23x"},
      {"100% a+b", "100%25+a%2Bb"},
      {"dir/\xE4\xB8\xAD.txt", "dir%2F%E4%B8%AD.txt"},
  };
  for (const auto& form : forms) {
    Result<Client> client = New(form.endpoint, kKeyID, kSecret, {UseCname(form.cname)});
    ASSERT_TRUE(client.ok());
    Bucket bucket = client.value.Bucket(kBucket).value;
    for (const auto& [key, escaped] : keys) {
      SCOPED_TRACE(form.endpoint + " " + key);
      // Resetting per key keeps log[0] this key's PUT.
      ASSERT_TRUE(emu_->reset());
      BytesReader body("content of " + key);
      Error err = bucket.PutObject(key, body);
      ASSERT_TRUE(err.ok()) << err.message();
      auto log = requests();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["path"], form.pathPrefix + escaped);
      EXPECT_EQ(stored(key), "content of " + key);
      // The delete goes through the same URL form, and the emulator must then hold nothing under
      // the unescaped key.
      EXPECT_TRUE(bucket.DeleteObject(key).ok());
      EXPECT_FALSE(exists(key));
    }
  }
}

// The local file is opened before anything is sent: the error names the missing path and the
// emulator logs no request.
TEST_F(ObjectOps, PutObjectFromFileOfAMissingFileSendsNothing) {
  Error err = bucket_.PutObjectFromFile("k.txt", "no-such-file.txt");
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("no-such-file.txt"), std::string::npos) << err.message();
  EXPECT_TRUE(requests().empty());
}

// The emulator answers with another 2xx code than the operation expects. Put accepts only 200 and
// delete only 204, and the error carries both the status received and the allowed list.
TEST_F(ObjectOps, UploadAndDeleteAcceptOnlyTheirOwnSuccessStatus) {
  struct Case {
    const char* op;
    int status;
    std::vector<int> allowed;
  };
  const Case cases[] = {{"put", 201, {200}}, {"put", 204, {200}}, {"delete", 200, {204}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " answered " + std::to_string(c.status));
    ASSERT_TRUE(emu_->reset());
    // For example {"op": "put", "status": 201, "body": ""}.
    fault(std::string(R"({"op": ")") + c.op + R"(", "status": )" + std::to_string(c.status) +
          R"(, "body": ""})");
    Error err;
    if (std::string(c.op) == "put") {
      BytesReader body("x");
      err = bucket_.PutObject("k", body);
    } else {
      err = bucket_.DeleteObject("k");
    }
    const auto* unexpected = err.as<UnexpectedStatusCodeError>();
    ASSERT_NE(unexpected, nullptr) << err.message();
    EXPECT_EQ(unexpected->Got(), c.status);
    EXPECT_EQ(unexpected->allowed, c.allowed);
  }
}

// A key with a slash and a space survives a put, a streamed get and a delete. A get after the
// delete yields no stream and the service's NoSuchKey error.
TEST_F(ObjectOps, PutGetAndDeleteRoundTrip) {
  BytesReader body("round trip");
  ASSERT_TRUE(bucket_.PutObject("dir/a b.txt", body).ok());

  auto stream = bucket_.GetObject("dir/a b.txt");
  ASSERT_TRUE(stream.ok()) << stream.err.message();
  ASSERT_NE(stream.value, nullptr);
  auto content = ReadAll(*stream.value);
  (void)stream.value->Close();
  EXPECT_EQ(content.value, "round trip");

  Error err = bucket_.DeleteObject("dir/a b.txt");
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_FALSE(exists("dir/a b.txt"));

  auto missing = bucket_.GetObject("dir/a b.txt");
  EXPECT_EQ(missing.value, nullptr);
  ASSERT_NE(missing.err.as<ServiceError>(), nullptr) << missing.err.message();
  EXPECT_EQ(missing.err.as<ServiceError>()->Code, "NoSuchKey");
}

// Only 200 and 404 are answers about the object; a refusal or a lost answer is an error, never
// "missing".
TEST_F(ObjectOps, IsObjectExistAsksWithHeadAndTellsMissingFromRefused) {
  BytesReader body("kept as it is");
  ASSERT_TRUE(bucket_.PutObject("dir/a b.txt", body).ok());
  struct Case {
    const char* what;
    std::string key, fault;  // fault: a rule for the HEAD, or empty
    bool exists, fails;
  };
  const Case cases[] = {
      {"existing", "dir/a b.txt", "", true, false},
      {"missing", "dir/absent.txt", "", false, false},
      {"refused", "dir/a b.txt", R"({"op": "head", "status": 403})", false, true},
      {"answer lost", "dir/a b.txt", R"({"op": "head", "drop": "before_head"})", false, true},
      {"unexpected success", "dir/a b.txt", R"({"op": "head", "status": 204, "body": ""})", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the fault rules are cleared between cases; each case reads the log from a marked point
    // instead of after a full reset.
    ASSERT_EQ(emu_->admin("DELETE", "faults").status, 200);
    if (!c.fault.empty()) fault(c.fault);
    // The seq of the newest logged request marks where this case's requests begin. The PUT above
    // keeps the log non-empty on the first case.
    const long since = requests().back()["seq"].get<long>();
    Result<bool> got = bucket_.IsObjectExist(c.key);
    // A failed check must report false along with its error, so exists is false in every failing
    // case.
    EXPECT_EQ(got.value, c.exists);
    EXPECT_EQ(!got.ok(), c.fails) << got.err.message();
    auto log = requests(since);
    ASSERT_FALSE(log.empty());
    // The last request is a HEAD even when its answer was dropped, so IsObjectExist never falls
    // back to a GET.
    EXPECT_EQ(log.back()["method"], "HEAD");
  }
  EXPECT_EQ(stored("dir/a b.txt"), "kept as it is");
}

// Each append returns the length after it: 0 plus 3 bytes gives 3, then 3 plus 4 gives 7, and the
// second call must pass 3 as its position. The position travels in the query after a bare append
// flag.
TEST_F(ObjectOps, AppendReturnsTheNextPositionAndSignsItsQuery) {
  BytesReader first("abc"), second("defg");
  auto p1 = bucket_.AppendObject("appendlog", first, 0);
  ASSERT_TRUE(p1.ok()) << p1.err.message();
  EXPECT_EQ(p1.value, 3);
  auto p2 = bucket_.AppendObject("appendlog", second, p1.value);
  ASSERT_TRUE(p2.ok()) << p2.err.message();
  EXPECT_EQ(p2.value, 7);
  EXPECT_EQ(stored("appendlog"), "abcdefg");

  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["query"], "append&position=0");
  EXPECT_EQ(log[1]["query"], "append&position=3");
  // The key has no extension, so the append falls back to application/octet-stream.
  EXPECT_EQ(header(log[0], "Content-Type"), "application/octet-stream");
}

// Each fault spoils the next-position header of an append that succeeded: removed, not a number,
// digits followed by other text, empty, or beyond a 64-bit integer. Unless the whole text is a
// number that fits, the result is a text error with position 0, even though the bytes were stored.
TEST_F(ObjectOps, AppendWithoutAReadableNextPositionIsAnErrorAtPositionZero) {
  const char* faults[] = {
      R"({"op": "append", "drop_header": "X-Zuq-Next-Append-Position"})",
      R"({"op": "append", "set_header": {"X-Zuq-Next-Append-Position": "abc"}})",
      R"({"op": "append", "set_header": {"X-Zuq-Next-Append-Position": "12abc"}})",
      R"({"op": "append", "set_header": {"X-Zuq-Next-Append-Position": ""}})",
      R"({"op": "append", "set_header": {"X-Zuq-Next-Append-Position": "99999999999999999999"}})",
  };
  for (const char* f : faults) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(emu_->reset());
    fault(f);
    BytesReader body("abc");
    auto next = bucket_.AppendObject("appendlog", body, 0);
    EXPECT_FALSE(next.ok());
    EXPECT_TRUE(next.err.isText()) << next.err.message();
    EXPECT_EQ(next.value, 0);
    EXPECT_EQ(stored("appendlog"), "abc");  // the append itself went through
  }
}

TEST_F(ObjectOps, RefusedAppendReturnsPositionZeroWhateverTheAnswerCarries) {
  BytesReader first("abc"), second("de");
  ASSERT_TRUE(bucket_.AppendObject("appendlog", first, 0).ok());
  // The refusal carries the current length in the position header; it is not a next position.
  auto next = bucket_.AppendObject("appendlog", second, 1);
  ASSERT_NE(next.err.as<ServiceError>(), nullptr) << next.err.message();
  EXPECT_EQ(next.err.as<ServiceError>()->Code, "PositionNotEqualToLength");
  EXPECT_EQ(next.value, 0);
}

// GetObjectToFile opens its target for appending. An existing file keeps its ten bytes with the
// object after them, and a missing file is created holding just the object.
TEST_F(ObjectOps, GetObjectToFileAppendsBehindExistingBytes) {
  BytesReader body("downloaded");
  ASSERT_TRUE(bucket_.PutObject("obj", body).ok());

  writeFile("existing", "0123456789");
  Error err = bucket_.GetObjectToFile("obj", "existing");
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(readFile("existing"), "0123456789downloaded");

  err = bucket_.GetObjectToFile("obj", "fresh");
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(readFile("fresh"), "downloaded");
}

// A 404 leaves no empty target file behind, so the object is looked up before the file is created.
TEST_F(ObjectOps, GetObjectToFileOfAMissingObjectCreatesNoFile) {
  Error err = bucket_.GetObjectToFile("absent", "target");
  ASSERT_NE(err.as<ServiceError>(), nullptr) << err.message();
  EXPECT_EQ(err.as<ServiceError>()->Code, "NoSuchKey");
  EXPECT_EQ(err.as<ServiceError>()->StatusCode, 404);
  EXPECT_FALSE(fs::exists("target"));
}

TEST_F(ObjectOps, GetObjectToFileFailsWhenTheFileCannotBeOpened) {
  BytesReader body("x");
  ASSERT_TRUE(bucket_.PutObject("obj", body).ok());
  // A directory under the target name cannot be opened as a file. The failure is a local text
  // error, not a ServiceError.
  fs::create_directory("adir");
  Error err = bucket_.GetObjectToFile("obj", "adir");
  EXPECT_FALSE(err.ok());
  EXPECT_TRUE(err.isText()) << err.message();
}

// The writer gets the object's bytes and nothing else, and stays open; a service error writes
// nothing into it.
TEST_F(ObjectOps, GetObjectToWriterWritesTheObjectIntoAnOpenWriter) {
  BytesReader body("downloaded");
  ASSERT_TRUE(bucket_.PutObject("obj", body).ok());
  // The file already holds "kept ", so the object must land after it. The writes and the close
  // that follow show GetObjectToWriter left the writer open.
  auto file = File::Create("written");
  ASSERT_TRUE(file.ok()) << file.err.message();
  ASSERT_TRUE(file.value->Write("kept ", 5).ok());
  Error err = bucket_.GetObjectToWriter("obj", *file.value);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_TRUE(file.value->Write(" and more", 9).ok());
  ASSERT_TRUE(file.value->Close().ok());
  EXPECT_EQ(readFile("written"), "kept downloaded and more");

  // A fresh in-memory writer shows that a missing object writes no error body into it.
  StringWriter out;
  err = bucket_.GetObjectToWriter("absent", out);
  ASSERT_NE(err.as<ServiceError>(), nullptr) << err.message();
  EXPECT_EQ(err.as<ServiceError>()->Code, "NoSuchKey");
  EXPECT_EQ(out.out, "");
}

// AddressSanitizer keeps freed blocks resident in its quarantine, so there the process's peak
// memory says nothing about how the bytes were buffered; the plain build checks the bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeakMemoryMeaningful = false;
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif
#else
// A build without either sanitizer marker counts as plain.
constexpr bool kPeakMemoryMeaningful = true;
#endif

// A large object passes through a bounded buffer on its way up and down, so the process's peak
// memory stays far below the object's size.
TEST_F(ObjectOps, LargeObjectsAreStreamedBothWays) {
  // This writes 64 MiB of zero blocks, each with its first byte set to its index, so a lost,
  // repeated or reordered block shows in the comparison below.
  const size_t kMiB = 1 << 20, kSize = 64 * kMiB;
  {
    std::ofstream out("big.bin", std::ios::binary);
    std::string block(kMiB, '\0');
    for (size_t i = 0; i < kSize / kMiB; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), block.size());
    }
  }
  // The peak only rises, so each difference is how far one operation pushed it above everything
  // before.
  const long before = peakMemoryKiB();
  Error err = bucket_.PutObjectFromFile("big.bin", "big.bin");
  ASSERT_TRUE(err.ok()) << err.message();
  const long afterPut = peakMemoryKiB();
  err = bucket_.GetObjectToFile("big.bin", "big.copy");
  ASSERT_TRUE(err.ok()) << err.message();
  const long afterGet = peakMemoryKiB();

  EXPECT_EQ(fs::file_size("big.copy"), kSize);
  // Both files are read whole only here, after the last peak reading, so this comparison cannot
  // count against either limit.
  EXPECT_EQ(readFile("big.copy"), readFile("big.bin"));
  if (!kPeakMemoryMeaningful) return;
  // 32 MiB is half the object, so an operation that held the whole object in memory would exceed
  // it.
  const long limitKiB = 32 * 1024;
  EXPECT_LT(afterPut - before, limitKiB) << "upload peak grew by " << afterPut - before << " KiB";
  EXPECT_LT(afterGet - afterPut, limitKiB)
      << "download peak grew by " << afterGet - afterPut << " KiB";
}

}  // namespace
}  // namespace zuq
