#include "zuq/checkpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "support/scratch.h"
#include "zuq/io.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
    file_ = (dir_ / "data.bin").string();
    std::ofstream(file_, std::ios::binary) << std::string(250, 'x');
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A record for file_ as prepare leaves it, with part 2 of 3 done.
  uploadCheckpoint recordForFile() {
    uploadCheckpoint cp;
    cp.Magic = uploadCpMagic;
    cp.FilePath = file_;
    cp.FileStat.Size = static_cast<int64_t>(fs::file_size(file_));
    // The library's own file time, as prepare takes it (std::filesystem gives whole seconds on
    // Windows).
    platform::FsResult<platform::FileInfo> info = platform::statPath(file_);
    EXPECT_TRUE(info.ok()) << info.status.text();
    cp.FileStat.LastModified = localCpTime(info.value.modTimeNs);
    cp.ObjectKey = kKey;
    cp.UploadID = "upload-0001";
    for (int i = 1; i <= 3; ++i) {
      cp.Parts.push_back({{i, (i - 1) * 100, i == 3 ? 50 : 100}, {}, false});
    }
    cp.updatePart({{}, 2, "\"0cc175b9c0f1b6a831c399e269772661\""});
    return cp;
  }

  static constexpr const char* kKey = "dir/obj<1>&.bin";
  ScratchDir scratch_;
  fs::path dir_;
  std::string file_;
};

TEST_F(CheckpointTest, WrittenTextIsCompactOrderedAndEscaped) {
  uploadCheckpoint cp;
  cp.Magic = uploadCpMagic;
  cp.FilePath = "C:\\data\\<f>&\"1\".bin";
  cp.FileStat = {250, {1700000000LL * 1000000000 + 120000000, 8 * 3600}, ""};
  cp.ObjectKey = "k\t\x01\xe4\xb8\xad";
  cp.UploadID = "u1";
  cp.Parts = {{{1, 0, 200}, {{}, 1, "\"e\""}, true}, {{2, 200, 50}, {}, false}};
  EXPECT_EQ(encodeCheckpoint(cp),
            "{\"Magic\":\"FE8BB4EA-B593-4FAC-AD7A-2459A36E2E62\",\"MD5\":\"\","
            "\"FilePath\":\"C:\\\\data\\\\\\u003cf\\u003e\\u0026\\\"1\\\".bin\","
            "\"FileStat\":{\"Size\":250,\"LastModified\":\"2023-11-15T06:13:20.12+08:00\","
            "\"MD5\":\"\"},"
            "\"ObjectKey\":\"k\\t\\u0001\xe4\xb8\xad\",\"UploadID\":\"u1\","
            "\"Parts\":[{\"Chunk\":{\"Number\":1,\"Offset\":0,\"Size\":200},"
            "\"Part\":{\"XMLName\":{\"Space\":\"\",\"Local\":\"\"},\"PartNumber\":1,"
            "\"ETag\":\"\\\"e\\\"\"},\"IsCompleted\":true},"
            "{\"Chunk\":{\"Number\":2,\"Offset\":200,\"Size\":50},"
            "\"Part\":{\"XMLName\":{\"Space\":\"\",\"Local\":\"\"},\"PartNumber\":0,"
            "\"ETag\":\"\"},\"IsCompleted\":false}]}");
}

TEST_F(CheckpointTest, ReadAndWrittenAgainGivesTheSameBytes) {
  uploadCheckpoint cp = recordForFile();
  cp.FilePath += "\xe2\x80\xa8\\\x7f";  // U+2028, a backslash and DEL: escaped or not, stable
  const std::string first = (dir_ / "first.cp").string();
  ASSERT_TRUE(cp.dump(first).ok());

  uploadCheckpoint back;
  ASSERT_TRUE(back.load(first).ok());
  const std::string second = (dir_ / "second.cp").string();
  ASSERT_TRUE(back.dump(second).ok());
  EXPECT_EQ(slurp(first), slurp(second));
  EXPECT_EQ(back.MD5.size(), 24u);

  auto valid = back.isValid(file_, kKey);
  ASSERT_TRUE(valid.ok()) << valid.err.message();
  EXPECT_TRUE(valid.value);
  EXPECT_EQ(back.todoParts(), (std::vector<FileChunk>{{1, 0, 100}, {3, 200, 50}}));
  const auto all = back.allParts();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], UploadPart{});
  EXPECT_EQ(all[1].ETag, "\"0cc175b9c0f1b6a831c399e269772661\"");

  // Written over with a shorter record, the file holds exactly the new text.
  back.Parts.resize(1);
  ASSERT_TRUE(back.dump(first).ok());
  EXPECT_EQ(slurp(first), encodeCheckpoint(back));
}

TEST_F(CheckpointTest, EditedByHandIsInvalid) {
  const std::string path = (dir_ / "edited.cp").string();
  uploadCheckpoint cp = recordForFile();
  ASSERT_TRUE(cp.dump(path).ok());
  std::string text = slurp(path);
  const size_t at = text.find("0cc175b9");
  ASSERT_NE(at, std::string::npos);
  text[at] = '1';  // still valid JSON, but no longer the text the digest was taken of
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

  uploadCheckpoint back;
  ASSERT_TRUE(back.load(path).ok());
  auto valid = back.isValid(file_, kKey);
  EXPECT_TRUE(valid.ok());
  EXPECT_FALSE(valid.value);
}

TEST_F(CheckpointTest, ValidOnlyForTheUnchangedFile) {
  const std::string path = (dir_ / "f.cp").string();
  uploadCheckpoint cp = recordForFile();
  ASSERT_TRUE(cp.dump(path).ok());
  auto reload = [&](const std::string& key = kKey) {
    uploadCheckpoint back;
    EXPECT_TRUE(back.load(path).ok());
    return back.isValid(file_, key);
  };
  EXPECT_TRUE(reload().value);
  // Resuming it for another object name would complete the recorded name instead.
  auto otherKey = reload("dir/obj<2>&.bin");
  EXPECT_TRUE(otherKey.ok());
  EXPECT_FALSE(otherKey.value);

  // A touched file (new modification time, same bytes) no longer matches.
  fs::last_write_time(file_, fs::last_write_time(file_) + 1s);
  EXPECT_FALSE(reload().value);

  // Nor does a file of another size with the recorded time.
  cp = recordForFile();
  ASSERT_TRUE(cp.dump(path).ok());
  const auto mtime = fs::last_write_time(file_);
  fs::resize_file(file_, 251);
  fs::last_write_time(file_, mtime);
  EXPECT_FALSE(reload().value);

  // A missing file is an error, not a verdict.
  fs::remove(file_);
  auto gone = reload();
  EXPECT_FALSE(gone.ok());
  EXPECT_FALSE(gone.value);
}

TEST_F(CheckpointTest, WriterKeepsTheFileAnIntervalBehindAtMost) {
  const std::string path = (dir_ / "w.cp").string();
  uploadCheckpoint cp = recordForFile();  // part 2 of 3 done
  cpWriter w(cp, path, 100ms);
  // Whether the file holds byte for byte what dump writes for the record now.
  auto level = [&] {
    uploadCheckpoint copy = cp;
    EXPECT_TRUE(copy.dump(path + ".dump").ok());
    return slurp(path) == slurp(path + ".dump");
  };
  auto written = [&] {
    uploadCheckpoint back;
    EXPECT_TRUE(back.load(path).ok());
    EXPECT_TRUE(back.isValid(file_, kKey).value);
    std::vector<int> done;
    for (const auto& p : back.Parts) {
      if (p.IsCompleted) done.push_back(p.Part.PartNumber);
    }
    return done;
  };
  const auto t0 = cpWriter::Clock::now();
  EXPECT_EQ(w.idle(t0), std::nullopt);  // nothing recorded, nothing written
  EXPECT_FALSE(fs::exists(path));

  w.record({{}, 1, "\"1\""});
  EXPECT_EQ(w.idle(t0), std::nullopt);  // the first write comes at once
  EXPECT_EQ(written(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(level());

  w.record({{}, 3, "\"3\""});
  EXPECT_EQ(w.idle(t0 + 30ms), t0 + 100ms);  // too soon after the last: due later
  EXPECT_EQ(written(), (std::vector<int>{1, 2}));
  EXPECT_FALSE(level());
  EXPECT_EQ(w.idle(t0 + 100ms), std::nullopt);
  EXPECT_EQ(written(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(level());
  EXPECT_EQ(w.writes(), 2);

  w.flush();  // nothing unwritten
  EXPECT_EQ(w.idle(t0 + 500ms), std::nullopt);
  EXPECT_EQ(w.writes(), 2);
  w.record({{}, 3, "\"3b\""});
  w.flush();  // at once, whenever the last write was
  EXPECT_EQ(w.writes(), 3);
  EXPECT_TRUE(level());  // a settled part recorded again is written anew
}

TEST_F(CheckpointTest, RecordsThatNeverPassTheSelfCheck) {
  const std::string path = (dir_ / "x.cp").string();
  uploadCheckpoint wrongMagic = recordForFile();
  wrongMagic.Magic = "not-the-magic";
  ASSERT_TRUE(wrongMagic.dump(path).ok());
  uploadCheckpoint back;
  ASSERT_TRUE(back.load(path).ok());
  EXPECT_FALSE(back.isValid(file_, kKey).value);

  // A key that is not UTF-8 cannot be written back as it was read; starting afresh is safer
  // than completing an upload under an altered key.
  uploadCheckpoint badKey = recordForFile();
  badKey.ObjectKey = "obj\xff";
  ASSERT_TRUE(badKey.dump(path).ok());
  uploadCheckpoint back2;
  ASSERT_TRUE(back2.load(path).ok());
  EXPECT_FALSE(back2.isValid(file_, kKey).value);
}

TEST_F(CheckpointTest, LoadFailures) {
  uploadCheckpoint cp;
  EXPECT_FALSE(cp.load((dir_ / "none.cp").string()).ok());

  const std::string path = (dir_ / "bad.cp").string();
  std::ofstream(path) << "{\"Magic\":\"m\",\"FileStat\":{\"Size\":\"big\"}";
  EXPECT_FALSE(cp.load(path).ok());  // not JSON

  std::ofstream(path, std::ios::trunc) << "{\"Magic\":\"m\",\"FileStat\":{\"Size\":\"big\"}}";
  uploadCheckpoint partial;
  EXPECT_FALSE(partial.load(path).ok());  // wrong type
  EXPECT_EQ(partial.Magic, "m");          // what was decoded is kept
}
}  // namespace
}  // namespace zuq
