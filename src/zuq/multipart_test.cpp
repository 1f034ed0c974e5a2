#include "zuq/multipart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zuq {
namespace {

namespace fs = std::filesystem;

// A scratch directory removed after each test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("zuq_multipart_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A sparse file of the given size.
  std::string fileOfSize(const std::string& name, uintmax_t size) {
    const fs::path p = dir_ / name;
    { std::ofstream(p).flush(); }
    fs::resize_file(p, size);
    return p.string();
  }

  fs::path dir_;
};

using SplitTest = TempDir;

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
  EXPECT_NE(missing.err.message(), "chunkSize invalid");
}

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
    EXPECT_EQ(completeMultipartUploadXML({{{}, 7, c.etag}}),
              "<CompleteMultipartUpload><Part><PartNumber>7</PartNumber><ETag>" + c.sent +
                  "</ETag></Part></CompleteMultipartUpload>")
        << c.etag;
  }
}

}  // namespace
}  // namespace zuq
