/*
 * Tests the multipart code in two layers. Pure functions (splitting sparse scratch files, sorting,
 * and the completion XML) run without a network. The Bucket operations run against the emulator
 * fixture, whose request log, upload list and stored objects show what was actually sent. fault()
 * makes the emulator answer one operation with a chosen status or body.
 */
#include "zuq/multipart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/multipart_fixture.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

namespace fs = std::filesystem;

// A scratch directory removed after each test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed scratch directory stops the test before dir_ is used.
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
  }

  // A sparse file of the given size.
  std::string fileOfSize(const std::string& name, uintmax_t size) {
    const fs::path p = dir_ / name;
    { std::ofstream(p).flush(); }
    // The file is created empty and then extended, so sizes near a gigabyte cost no writing on
    // file systems that keep the gap sparse.
    fs::resize_file(p, size);
    return p.string();
  }

  ScratchDir scratch_;
  fs::path dir_;
};

using SplitTest = TempDir;

// 250 bytes at 100 gives two full parts and a 50-byte third, 99 bytes gives one short part, and 0
// bytes gives none.
TEST_F(SplitTest, CutsFullPartsAndAShortLastPart) {
  struct Case {
    uintmax_t size;
    int64_t chunk;
    std::vector<FileChunk> want;
  };
  const Case cases[] = {
      {250, 100, {{1, 0, 100}, {2, 100, 100}, {3, 200, 50}}},
      {200, 100, {{1, 0, 100}, {2, 100, 100}}},
      {99, 100, {{1, 0, 99}}},
      {0, 100, {}},
  };
  for (const auto& c : cases) {
    const std::string path = fileOfSize("f" + std::to_string(c.size), c.size);
    auto res = SplitFileByPartSize(path, c.chunk);
    ASSERT_TRUE(res.ok()) << c.size << ": " << res.err.message();
    EXPECT_EQ(res.value, c.want) << "size " << c.size;
  }
}

// 10000 full parts of 102400 bytes (1024000000 bytes) are refused. One byte less yields 9999 full
// parts and a 10000th of 102399 bytes starting at 9999*102400.
TEST_F(SplitTest, RefusesTenThousandFullParts) {
  const int64_t part = 102400;
  auto tooMany = SplitFileByPartSize(fileOfSize("big", 10000 * part), part);
  EXPECT_EQ(tooMany.err.message(), "Too many parts, please increase part size.");

  auto justUnder = SplitFileByPartSize(fileOfSize("under", 10000 * part - 1), part);
  ASSERT_TRUE(justUnder.ok()) << justUnder.err.message();
  ASSERT_EQ(justUnder.value.size(), 10000u);
  EXPECT_EQ(justUnder.value.back(), (FileChunk{10000, 9999 * part, part - 1}));
}

TEST_F(SplitTest, Errors) {
  // A bad chunk size is refused before the file is looked at.
  for (int64_t bad : {int64_t{0}, int64_t{-1}}) {
    EXPECT_EQ(SplitFileByPartSize((dir_ / "missing").string(), bad).err.message(),
              "chunkSize invalid");
  }
  auto missing = SplitFileByPartSize((dir_ / "missing").string(), 100);
  EXPECT_FALSE(missing.ok());
  // With a valid size, the missing file surfaces as the file system's error instead.
  EXPECT_NE(missing.err.message(), "chunkSize invalid");
}

// Parts given as 3, 1, 2 come out as 1, 2, 3, and the quotes around each ETag are written as
// &#34;.
TEST(CompletionBodyTest, SortsByNumberAndEscapesEtags) {
  std::vector<UploadPart> parts = {
      {{}, 3, "\"ccc\""},
      {{}, 1, "\"aaa\""},
      {{}, 2, "\"bbb\""},
  };
  sortUploadParts(parts);
  EXPECT_EQ(completeMultipartUploadXML(parts),
            "<CompleteMultipartUpload>"
            "<Part><PartNumber>1</PartNumber><ETag>&#34;aaa&#34;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&#34;bbb&#34;</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>&#34;ccc&#34;</ETag></Part>"
            "</CompleteMultipartUpload>");
}

TEST(CompletionBodyTest, CharacterData) {
  struct Case {
    std::string etag, sent;
  };
  const Case cases[] = {
      {"a&b<c>d'e", "a&amp;b&lt;c&gt;d&#39;e"},  {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},           // UTF-8 passes unchanged
      {std::string("a\x01z"), "a\xEF\xBF\xBDz"},  // not an XML character
      {std::string("a\xff"), "a\xEF\xBF\xBD"},    // not UTF-8
  };
  for (const auto& c : cases) {
    // Each ETag is wrapped in a one-part body numbered 7, and only its character data varies.
    EXPECT_EQ(completeMultipartUploadXML({{{}, 7, c.etag}}),
              "<CompleteMultipartUpload><Part><PartNumber>7</PartNumber><ETag>" + c.sent +
                  "</ETag></Part></CompleteMultipartUpload>")
        << c.etag;
  }
}

// ---- the operations against the emulator ---------------------------------------------------

using MultipartOps = MultipartEmulatorTest;

// A 209800-byte file is sent as three windows of 102400 bytes, out of order. Part 3 asks for
// 102400 bytes from offset 204800 and gets the 5000 that remain.
TEST_F(MultipartOps, PartsFromFileWindowsCompleteToTheFile) {
  const int64_t part = 102400;
  const std::string path = writeRandomFile("data.txt", 2 * part + 5000);
  auto imur = bucket_.InitiateMultipartUpload("dir/data.txt");
  ASSERT_TRUE(imur.ok()) << imur.err.message();
  EXPECT_EQ(imur.value.Bucket, kBucket);
  EXPECT_EQ(imur.value.Key, "dir/data.txt");
  ASSERT_FALSE(imur.value.UploadID.empty());

  // The last part first, asked for more bytes than remain.
  std::vector<UploadPart> parts;
  for (int n : {3, 1, 2}) {
    auto p = bucket_.UploadPartFromFile(imur.value, path, (n - 1) * part, part, n);
    ASSERT_TRUE(p.ok()) << n << ": " << p.err.message();
    EXPECT_EQ(p.value.PartNumber, n);
    ASSERT_EQ(p.value.ETag.front(), '"') << "kept verbatim, quotes included";
    parts.push_back(p.value);
  }
  const auto log = requests();
  const std::vector<int> numbers = partRequests(log);
  ASSERT_EQ(numbers, (std::vector<int>{3, 1, 2}));
  size_t i = 0;
  for (const auto& r : log) {
    if (r["op"] != "part") continue;
    // Part 3 carries 5000 bytes and the others a full 102400 each; file parts are sent without a
    // ContentLength option.
    expectUnannouncedBodyFraming(r["headers"], numbers[i++] == 3 ? 5000 : part);
    // Parts carry no Content-Type; the type is announced once, at initiation.
    EXPECT_EQ(header(r, "Content-Type"), "");
    // Every part request must carry a Content-MD5 header.
    EXPECT_FALSE(header(r, "Content-MD5").empty());
  }
  EXPECT_EQ(uploads()[0]["content_type"], "text/plain");  // chosen from the key

  // A copy kept in upload order 3, 1, 2, so given[1], given[2] and given[0] are parts 1, 2 and 3.
  const auto given = parts;
  auto done = bucket_.CompleteMultipartUpload(imur.value, parts);
  ASSERT_TRUE(done.ok()) << done.err.message();
  EXPECT_EQ(done.value.Key, "dir/data.txt");
  EXPECT_EQ(done.value.Bucket, kBucket);
  EXPECT_FALSE(done.value.ETag.empty());
  // The caller's list is sorted in place, and sent in that order.
  EXPECT_EQ(parts, (std::vector<UploadPart>{given[1], given[2], given[0]}));
  // The last logged request is the completion; its body must be the XML of the sorted list.
  const auto completion = requests().back();
  EXPECT_EQ(completion["body"], completeMultipartUploadXML(parts));
  EXPECT_EQ(completion["query"], "uploadId=" + imur.value.UploadID);
  // The stored object must equal the local file byte for byte, and completion leaves no upload
  // pending.
  EXPECT_EQ(stored("dir/data.txt"), readFile(path));
  EXPECT_TRUE(uploads().empty());
}

TEST_F(MultipartOps, PartFromAStreamTakesAtMostSize) {
  auto imur = bucket_.InitiateMultipartUpload("stream.bin");
  ASSERT_TRUE(imur.ok()) << imur.err.message();
  // A 16-byte source with size 10: only the first ten bytes reach the part.
  BytesReader source("0123456789abcdef");
  auto p = bucket_.UploadPart(imur.value, source, 10, 1);
  ASSERT_TRUE(p.ok()) << p.err.message();
  std::vector<UploadPart> parts{p.value};
  ASSERT_TRUE(bucket_.CompleteMultipartUpload(imur.value, parts).ok());
  EXPECT_EQ(stored("stream.bin"), "0123456789");
}

TEST_F(MultipartOps, AbortAcceptsOnly204) {
  auto imur = bucket_.InitiateMultipartUpload("gone.bin");
  ASSERT_TRUE(imur.ok());
  EXPECT_TRUE(bucket_.AbortMultipartUpload(imur.value).ok());
  EXPECT_TRUE(uploads().empty());

  imur = bucket_.InitiateMultipartUpload("gone.bin");
  // The emulator really aborts but answers 200 with an empty body, which the client must still
  // refuse.
  fault(R"({"op": "abort", "status": 200, "empty_body": true, "perform": true})");
  Error err = bucket_.AbortMultipartUpload(imur.value);
  ASSERT_NE(err.as<UnexpectedStatusCodeError>(), nullptr) << err.message();
  EXPECT_EQ(err.message(),
            "zuq: status code from service response is 200 OK; was expecting 204 No Content");
}

TEST_F(MultipartOps, Errors) {
  // The service's errors pass through unchanged.
  fault(R"({"op": "initiate", "status": 503, "code": "ServiceUnavailable"})");
  auto imur = bucket_.InitiateMultipartUpload("x.bin");
  ASSERT_NE(imur.err.as<ServiceError>(), nullptr) << imur.err.message();
  EXPECT_EQ(imur.err.as<ServiceError>()->Code, "ServiceUnavailable");

  // A result document that does not decode.
  fault(R"({"op": "initiate", "status": 200, "body": "not xml"})");
  EXPECT_FALSE(bucket_.InitiateMultipartUpload("x.bin").ok());

  imur = bucket_.InitiateMultipartUpload("x.bin");
  ASSERT_TRUE(imur.ok());
  // A missing local file fails before any request is made: the part comes back empty, and the log
  // holds no part upload.
  auto missing = bucket_.UploadPartFromFile(imur.value, (dir_ / "none").string(), 0, 100, 1);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.value, UploadPart{});
  EXPECT_EQ(countOp(requests(), "part"), 0);

  // A part the service never received: the completion's error comes back.
  std::vector<UploadPart> parts{{{}, 1, "\"0123\""}};
  // The service never issued this ETag, so it answers with the code InvalidPart inside a
  // ServiceError.
  auto done = bucket_.CompleteMultipartUpload(imur.value, parts);
  ASSERT_NE(done.err.as<ServiceError>(), nullptr) << done.err.message();
  EXPECT_EQ(done.err.as<ServiceError>()->Code, "InvalidPart");
}

}  // namespace
}  // namespace zuq
