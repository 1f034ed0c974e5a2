#include "zuq/upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace zuq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<FileChunk> chunksOf(int n) {
  std::vector<FileChunk> chunks;
  for (int i = 1; i <= n; ++i) chunks.push_back({i, (i - 1) * 10, 10});
  return chunks;
}

Result<UploadPart> partFor(const FileChunk& c) {
  return {UploadPart{{}, c.Number, "etag-" + std::to_string(c.Number)}, Error()};
}

Result<UploadPart> failure(const FileChunk& c) {
  return {UploadPart{}, Error::Text("part " + std::to_string(c.Number) + " failed")};
}

// ---- queues and worker pool (also run under ThreadSanitizer) --------------------------------

TEST(BlockingQueueTest, UnbufferedPutWaitsForTheTakerOrTheShut) {
  queueHub hub;
  blockingQueue<int> q(hub, 0);
  auto taken = std::async(std::launch::async, [&] { return q.Put(1); });
  EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);  // nobody took it yet
  EXPECT_EQ(q.Take(), 1);
  EXPECT_TRUE(taken.get());

  auto dropped = std::async(std::launch::async, [&] { return q.Put(2); });
  EXPECT_EQ(dropped.wait_for(50ms), std::future_status::timeout);
  q.Shut();  // the reader gives up: the writer is released and told its item was not taken
  EXPECT_FALSE(dropped.get());
  EXPECT_FALSE(q.Put(3));
}

TEST(BlockingQueueTest, ClosedQueueDrainsThenEnds) {
  queueHub hub;
  blockingQueue<int> q(hub, 2);
  EXPECT_TRUE(q.Put(1));
  EXPECT_TRUE(q.Put(2));
  q.Close();
  EXPECT_EQ(q.Take(), 1);
  EXPECT_EQ(q.Take(), 2);
  EXPECT_EQ(q.Take(), std::nullopt);
}

TEST(PartWorkersTest, EveryChunkUploadedOnceByWorkersOneToN) {
  const int routines = 8;
  std::mutex mu;
  std::multiset<int> sent;
  std::set<int> ids;
  std::vector<int> received;
  Error err = runPartWorkers(
      chunksOf(200), routines,
      [&](int id, const FileChunk& c) {
        {
          std::lock_guard<std::mutex> lock(mu);
          sent.insert(c.Number);
          ids.insert(id);
        }
        return partFor(c);
      },
      [&](const UploadPart& p) {
        EXPECT_EQ(p.ETag, "etag-" + std::to_string(p.PartNumber));
        received.push_back(p.PartNumber);
      });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(sent.size(), 200u);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), 200u);  // no chunk twice
  EXPECT_EQ(received.size(), 200u);
  ASSERT_FALSE(ids.empty());
  EXPECT_GE(*ids.begin(), 1);
  EXPECT_LE(*ids.rbegin(), routines);
}

TEST(PartWorkersTest, NoChunksWaitsForNothing) {
  std::atomic<int> calls{0};
  Error err = runPartWorkers(
      {}, 100, [&](int, const FileChunk& c) { return ++calls, partFor(c); },
      [&](const UploadPart&) { ++calls; });
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(calls, 0);
}

TEST(PartWorkersTest, OneWorkerStopsAtTheFailingPart) {
  std::vector<int> sent, received;
  Error err = runPartWorkers(
      chunksOf(5), 1,
      [&](int id, const FileChunk& c) {
        EXPECT_EQ(id, 1);
        sent.push_back(c.Number);  // one worker: no lock needed
        return c.Number == 3 ? failure(c) : partFor(c);
      },
      [&](const UploadPart& p) { received.push_back(p.PartNumber); });
  EXPECT_EQ(err.message(), "part 3 failed");
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST(PartWorkersTest, AfterAFailureQueuedChunksAreLeftAlone) {
  // Part 1 fails at once while the other workers are held inside their first part until
  // well after the failure was taken; none of them may take a second chunk.
  const int routines = 4;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> sends{0};
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    release.set_value();
  });
  Error err = runPartWorkers(
      chunksOf(100), routines,
      [&](int, const FileChunk& c) {
        ++sends;
        if (c.Number == 1) return failure(c);
        released.wait();
        return partFor(c);
      },
      [](const UploadPart&) {});
  releaser.join();
  EXPECT_EQ(err.message(), "part 1 failed");
  EXPECT_EQ(sends, routines);
}

TEST(PartWorkersTest, ManyFailuresReturnOneAndReleaseEveryWorker) {
  // Every one of 100 workers fails its first part at about the same time: one failure is taken,
  // the others never are, and the call must still return (a worker blocked on handing over its
  // failure would hang it).
  std::atomic<int> sends{0};
  Error err = runPartWorkers(
      chunksOf(300), 100,
      [&](int, const FileChunk& c) {
        ++sends;
        std::this_thread::sleep_for(20ms);
        return failure(c);
      },
      [](const UploadPart&) { ADD_FAILURE() << "no part succeeds"; });
  int n = 0;
  ASSERT_EQ(std::sscanf(err.message().c_str(), "part %d failed", &n), 1) << err.message();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 300);
  EXPECT_LE(sends, 100);  // each worker ends at its failure
}

// ---- checkpoint record and file -------------------------------------------------------------

TEST(CpTimeTest, WrittenFormAndBack) {
  const int64_t s = 1700000000;  // 2023-11-14T22:13:20Z
  struct Case {
    cpTime t;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{s * 1000000000, 0}, "2023-11-14T22:13:20Z"},
      {{s * 1000000000 + 500000000, 0}, "2023-11-14T22:13:20.5Z"},
      {{s * 1000000000 + 123456789, 8 * 3600}, "2023-11-15T06:13:20.123456789+08:00"},
      {{s * 1000000000 + 1000, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20.000001-05:30"},
      {{-1, 0}, "1969-12-31T23:59:59.999999999Z"},
      {{951782400LL * 1000000000, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCpTime(c.t), c.text);
    auto back = parseCpTime(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.err.message();
    EXPECT_EQ(back.value, c.t) << c.text;
  }
  for (const char* bad :
       {"", "2023-11-14 22:13:20Z", "2023-02-29T00:00:00Z", "2023-11-14T22:13:20",
        "2023-11-14T22:13:20.Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20+0800"}) {
    EXPECT_FALSE(parseCpTime(bad).ok()) << bad;
  }
}

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("zuq_cp_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "data.bin").string();
    std::ofstream(file_, std::ios::binary) << std::string(250, 'x');
  }
  void TearDown() override { fs::remove_all(dir_); }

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
    const auto mtime = fs::last_write_time(file_);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                           .count();
    cp.FileStat.LastModified = localCpTime(ns);
    cp.ObjectKey = "dir/obj<1>&.bin";
    cp.UploadID = "upload-0001";
    for (int i = 1; i <= 3; ++i) {
      cp.Parts.push_back({{i, (i - 1) * 100, i == 3 ? 50 : 100}, {}, false});
    }
    cp.updatePart({{}, 2, "\"0cc175b9c0f1b6a831c399e269772661\""});
    return cp;
  }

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
  EXPECT_EQ(fs::status(first).permissions() &
                (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec),
            fs::perms::none);

  uploadCheckpoint back;
  ASSERT_TRUE(back.load(first).ok());
  const std::string second = (dir_ / "second.cp").string();
  ASSERT_TRUE(back.dump(second).ok());
  EXPECT_EQ(slurp(first), slurp(second));
  EXPECT_EQ(back.MD5.size(), 24u);

  auto valid = back.isValid(file_);
  ASSERT_TRUE(valid.ok()) << valid.err.message();
  EXPECT_TRUE(valid.value);
  EXPECT_EQ(back.todoParts(), (std::vector<FileChunk>{{1, 0, 100}, {3, 200, 50}}));
  const auto all = back.allParts();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], UploadPart{});
  EXPECT_EQ(all[1].ETag, "\"0cc175b9c0f1b6a831c399e269772661\"");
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
  auto valid = back.isValid(file_);
  EXPECT_TRUE(valid.ok());
  EXPECT_FALSE(valid.value);
}

TEST_F(CheckpointTest, ValidOnlyForTheUnchangedFile) {
  const std::string path = (dir_ / "f.cp").string();
  uploadCheckpoint cp = recordForFile();
  ASSERT_TRUE(cp.dump(path).ok());
  auto reload = [&] {
    uploadCheckpoint back;
    EXPECT_TRUE(back.load(path).ok());
    return back.isValid(file_);
  };
  EXPECT_TRUE(reload().value);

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

TEST_F(CheckpointTest, RecordsThatNeverPassTheSelfCheck) {
  const std::string path = (dir_ / "x.cp").string();
  uploadCheckpoint wrongMagic = recordForFile();
  wrongMagic.Magic = "not-the-magic";
  ASSERT_TRUE(wrongMagic.dump(path).ok());
  uploadCheckpoint back;
  ASSERT_TRUE(back.load(path).ok());
  EXPECT_FALSE(back.isValid(file_).value);

  // A key that is not UTF-8 cannot be written back as it was read; starting afresh is safer
  // than completing an upload under an altered key.
  uploadCheckpoint badKey = recordForFile();
  badKey.ObjectKey = "obj\xff";
  ASSERT_TRUE(badKey.dump(path).ok());
  uploadCheckpoint back2;
  ASSERT_TRUE(back2.load(path).ok());
  EXPECT_FALSE(back2.isValid(file_).value);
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
