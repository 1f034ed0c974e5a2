#include "zuq/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "zuq/bucket.h"
#include "zuq/multipart_emulator_test.h"
#include "zuq/scratch_test.h"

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
  // Part 1 fails while the other workers are held inside their first part until well after the
  // failure was taken; none of them may take a second chunk.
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
        if (c.Number == 1) {
          // Fail only once every worker holds a chunk.
          while (sends < routines) std::this_thread::sleep_for(1ms);
          return failure(c);
        }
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

// Waits up to 5 s for cond; false when it did not come true.
template <class F>
bool waitFor(F cond) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PartWorkersTest, EveryPartAlreadyWaitingIsTakenBeforeIdleRuns) {
  // The calling thread is held in the first part until ten are waiting for it; part 11 is held
  // until idle has run.
  std::atomic<int> sent{0};
  std::atomic<bool> idled{false};
  int taken = 0;
  std::vector<int> takenAtIdle;
  Error err = runPartWorkers(
      chunksOf(11), 11,
      [&](int, const FileChunk& c) {
        if (c.Number == 11) {
          EXPECT_TRUE(waitFor([&] { return idled.load(); }));
        } else {
          ++sent;
        }
        return partFor(c);
      },
      [&](const UploadPart&) {
        if (taken++ == 0) {
          EXPECT_TRUE(waitFor([&] { return sent == 10; }));
          std::this_thread::sleep_for(200ms);  // for the last results to be handed over
        }
      },
      [&]() -> std::optional<std::chrono::steady_clock::time_point> {
        takenAtIdle.push_back(taken);
        idled = true;
        return std::nullopt;
      });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(takenAtIdle, (std::vector<int>{10}));
}

TEST(PartWorkersTest, IdleRunsAgainAtTheTimeItAsksFor) {
  // Part 2 is held until idle has run twice: the second run must come without a part.
  std::atomic<int> idles{0};
  std::atomic<bool> heldTooLong{false};
  Error err = runPartWorkers(
      chunksOf(2), 1,
      [&](int, const FileChunk& c) {
        if (c.Number == 2 && !waitFor([&] { return idles >= 2; })) heldTooLong = true;
        return partFor(c);
      },
      [](const UploadPart&) {},
      [&]() -> std::optional<std::chrono::steady_clock::time_point> {
        if (++idles == 1) return std::chrono::steady_clock::now() + 20ms;
        return std::nullopt;
      });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_FALSE(heldTooLong);
  EXPECT_EQ(idles, 2);  // after part 1, then at the time asked for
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
    Result<FileInfo> info = StatPath(file_);
    EXPECT_TRUE(info.ok()) << info.err.message();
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

// ---- options of the upload ------------------------------------------------------------------

TEST(UploadOptionsTest, RoutinesAreClampedToOneToAHundred) {
  struct Case {
    std::vector<Option> options;
    int want;
  };
  const Case cases[] = {
      {{}, 1},
      {{Routines(0)}, 1},
      {{Routines(-5)}, 1},
      {{Routines(37)}, 37},
      {{Routines(100)}, 100},
      {{Routines(250)}, 100},
      {{addArg(routineNum, "abc")}, 1},
      {{addArg(routineNum, "12abc")}, 1},
      {{addArg(routineNum, "99999999999999999999")}, 100},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(getRoutines(cases[i].options), cases[i].want) << "case " << i;
  }
}

TEST(UploadOptionsTest, CheckpointConfiguration) {
  const std::string file = "C:\\data\\f.bin";
  auto off = getCpConfig({}, file);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off.value.IsEnable);

  auto beside = getCpConfig({Checkpoint(true, "")}, file);
  ASSERT_TRUE(beside.ok());
  EXPECT_TRUE(beside.value.IsEnable);
  EXPECT_EQ(beside.value.FilePath, "C:\\data\\f.bin.cp");

  auto named = getCpConfig({Checkpoint(true, "/tmp/x.cp")}, file);
  EXPECT_EQ(named.value.FilePath, "/tmp/x.cp");

  EXPECT_FALSE(getCpConfig({addArg(checkpointConfig, "{")}, file).ok());
}

// ---- the upload against the emulator --------------------------------------------------------

class FileUpload : public MultipartEmulatorTest {
 protected:
  static constexpr int64_t kPart = 102400;

  void TearDown() override {
    uploadPartHooker = defaultUploadPart;
    MultipartEmulatorTest::TearDown();
  }
  static void clearLog() { ASSERT_EQ(emu_->admin("DELETE", "requests").status, 200); }
  static std::vector<int> completedParts(const uploadCheckpoint& cp) {
    std::vector<int> done;
    for (const auto& p : cp.Parts) {
      if (p.IsCompleted) done.push_back(p.Part.PartNumber);
    }
    return done;
  }
};

TEST_F(FileUpload, PartSizeBoundsAreCheckedBeforeAnyRequest) {
  const std::string path = writeRandomFile("small.bin", 1000);
  for (int64_t bad : {kPart - 1, int64_t{5368709120} + 1}) {
    EXPECT_EQ(bucket_.UploadFile("small.bin", path, bad).message(),
              "zuq: part size invalid range (1024KB, 5GB]");
  }
  EXPECT_TRUE(requests().empty());
  for (int64_t good : {kPart, int64_t{5368709120}}) {
    Error err = bucket_.UploadFile("small.bin", path, good);
    ASSERT_TRUE(err.ok()) << good << ": " << err.message();
    EXPECT_EQ(stored("small.bin"), readFile(path));
  }
}

TEST_F(FileUpload, ResumesFromTheFailedPartWithOneWorker) {
  const std::string path = writeRandomFile("five.bin", 4 * kPart + 777);
  const std::string cpPath = path + ".cp";
  const std::vector<Option> options{Routines(1), Checkpoint(true, "")};
  fault(R"({"op": "part", "part_number": 3, "status": 503, "code": "ServiceUnavailable"})");

  Error first = bucket_.UploadFile("five.bin", path, kPart, options);
  ASSERT_NE(first.as<ServiceError>(), nullptr) << first.message();
  EXPECT_EQ(first.as<ServiceError>()->Code, "ServiceUnavailable");

  uploadCheckpoint cp;
  ASSERT_TRUE(cp.load(cpPath).ok());
  EXPECT_TRUE(cp.isValid(path, "five.bin").value);
  EXPECT_EQ(completedParts(cp), (std::vector<int>{1, 2}));
  const auto open = uploads();
  ASSERT_EQ(open.size(), 1u);  // not aborted
  EXPECT_EQ(open[0]["upload_id"], cp.UploadID);
  EXPECT_EQ(open[0]["parts"], nlohmann::json({1, 2}));

  clearLog();
  Error second = bucket_.UploadFile("five.bin", path, kPart, options);
  ASSERT_TRUE(second.ok()) << second.message();
  const auto log = requests();
  EXPECT_EQ(countOp(log, "initiate"), 0);
  EXPECT_EQ(partRequests(log), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(countOp(log, "complete"), 1);
  EXPECT_FALSE(std::filesystem::exists(cpPath));
  EXPECT_EQ(stored("five.bin"), readFile(path));
  EXPECT_TRUE(uploads().empty());
}

TEST_F(FileUpload, ManyWorkersRecordOnlyPartsTheServiceHolds) {
  const std::string path = writeRandomFile("many.bin", 30 * kPart + 1);  // 31 parts
  const std::string cpPath = (dir_ / "state.cp").string();
  const std::vector<Option> options{Routines(100), Checkpoint(true, cpPath)};
  for (int n : {4, 11, 23}) {
    // Answered late, so that other parts are recorded before the first failure arrives.
    fault(R"({"op": "part", "status": 500, "delay_head": 0.3, "part_number": )" +
          std::to_string(n) + "}");
  }
  std::mutex mu;
  std::set<int> ids;
  uploadPartHooker = [&](int id, const FileChunk&) {
    std::lock_guard<std::mutex> lock(mu);
    ids.insert(id);
    return Error();
  };

  Error first = bucket_.UploadFile("many.bin", path, kPart, options);
  ASSERT_NE(first.as<ServiceError>(), nullptr) << first.message();
  uploadCheckpoint cp;
  ASSERT_TRUE(cp.load(cpPath).ok());
  const auto open = uploads();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["upload_id"], cp.UploadID);
  const auto held = open[0]["parts"].get<std::set<int>>();
  const auto done = completedParts(cp);
  EXPECT_GT(done.size(), 0u);
  EXPECT_LE(done.size(), 28u);
  for (int n : done) EXPECT_TRUE(held.count(n)) << "part " << n << " recorded but not held";

  Error second = bucket_.UploadFile("many.bin", path, kPart, options);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(stored("many.bin"), readFile(path));
  EXPECT_FALSE(std::filesystem::exists(cpPath));
  ASSERT_FALSE(ids.empty());
  EXPECT_GE(*ids.begin(), 1);
  EXPECT_LE(*ids.rbegin(), 100);
}

TEST_F(FileUpload, ATouchedFileStartsANewUpload) {
  const std::string path = writeRandomFile("touched.bin", 4 * kPart + 1);
  const std::vector<Option> options{Checkpoint(true, "")};
  fault(R"({"op": "part", "part_number": 2, "status": 500})");
  ASSERT_FALSE(bucket_.UploadFile("touched.bin", path, kPart, options).ok());
  ASSERT_TRUE(std::filesystem::exists(path + ".cp"));
  const std::string oldUpload = uploads()[0]["upload_id"];

  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  clearLog();
  Error err = bucket_.UploadFile("touched.bin", path, kPart, options);
  ASSERT_TRUE(err.ok()) << err.message();
  const auto log = requests();
  EXPECT_EQ(countOp(log, "initiate"), 1);
  EXPECT_EQ(partRequests(log), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(stored("touched.bin"), readFile(path));
  // The upload of the discarded checkpoint is left alone.
  const auto open = uploads();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["upload_id"], oldUpload);
}

TEST_F(FileUpload, WithoutCheckpointAFailureAbortsTheUpload) {
  const std::string path = writeRandomFile("plain.bin", 6 * kPart + 10);
  // Success first, with several workers.
  Error ok = bucket_.UploadFile("plain.bin", path, kPart, {Routines(4)});
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(stored("plain.bin"), readFile(path));

  clearLog();
  fault(R"({"op": "part", "part_number": 2, "status": 503, "code": "ServiceUnavailable"})");
  Error err = bucket_.UploadFile("failing.bin", path, kPart, {Routines(3)});
  ASSERT_NE(err.as<ServiceError>(), nullptr) << err.message();
  EXPECT_EQ(err.as<ServiceError>()->Code, "ServiceUnavailable");
  const auto log = requests();
  EXPECT_EQ(countOp(log, "abort"), 1);
  EXPECT_EQ(countOp(log, "complete"), 0);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(emu_->object(kBucket, "failing.bin").status, 404);

  // A failing hook counts as a failing part.
  uploadPartHooker = [](int, const FileChunk& c) {
    return c.Number == 5 ? Error::Text("hook refused part 5") : Error();
  };
  EXPECT_EQ(bucket_.UploadFile("hooked.bin", path, kPart, {Routines(2)}).message(),
            "hook refused part 5");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(FileUpload, AFileCutShortAfterTheSplitFailsWithoutCompleting) {
  const std::string path = writeRandomFile("cut.bin", 4 * kPart + 777);
  const std::string cpPath = path + ".cp";
  // Cut 100 bytes off the last part once the parts are split and the first four sent.
  uploadPartHooker = [&](int, const FileChunk& c) {
    if (c.Number == 5) std::filesystem::resize_file(path, 4 * kPart + 677);
    return Error();
  };
  Error err = bucket_.UploadFile("cut.bin", path, kPart, {Routines(1), Checkpoint(true, "")});
  EXPECT_NE(err.message().find("zuq: read " + path +
                               ": the file ends at byte 410277, inside the window of bytes "
                               "409600 to 410376"),
            std::string::npos)
      << err.message();
  const auto log = requests();
  EXPECT_EQ(partRequests(log), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(countOp(log, "complete"), 0);
  EXPECT_EQ(emu_->object(kBucket, "cut.bin").status, 404);
  uploadCheckpoint cp;
  ASSERT_TRUE(cp.load(cpPath).ok());
  EXPECT_EQ(completedParts(cp), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(FileUpload, AnUploadTheServiceNoLongerKnowsDropsTheCheckpoint) {
  struct Case {
    const char* fault;      // fails the first call: at part 3, or at the completion
    std::vector<int> sent;  // the parts the resumed call sends
  };
  for (const Case& c : {Case{R"({"op": "part", "part_number": 3, "status": 500})", {3}},
                        Case{R"({"op": "complete", "status": 500})", {}}}) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(emu_->reset());
    const std::string path = writeRandomFile("gone.bin", 4 * kPart + 1);
    const std::string cpPath = path + ".cp";
    const std::vector<Option> options{Routines(1), Checkpoint(true, "")};
    fault(c.fault);
    ASSERT_FALSE(bucket_.UploadFile("gone.bin", path, kPart, options).ok());
    uploadCheckpoint cp;
    ASSERT_TRUE(cp.load(cpPath).ok());
    // The upload goes away on the service's side (aborted, or expired).
    ASSERT_TRUE(bucket_.AbortMultipartUpload({kBucket, "gone.bin", cp.UploadID}).ok());

    clearLog();
    Error err = bucket_.UploadFile("gone.bin", path, kPart, options);
    ASSERT_NE(err.as<ServiceError>(), nullptr) << err.message();
    EXPECT_EQ(err.as<ServiceError>()->Code, "NoSuchUpload");
    EXPECT_EQ(partRequests(requests()), c.sent);
    EXPECT_FALSE(std::filesystem::exists(cpPath));

    // The next call starts afresh.
    clearLog();
    ASSERT_TRUE(bucket_.UploadFile("gone.bin", path, kPart, options).ok());
    EXPECT_EQ(countOp(requests(), "initiate"), 1);
    EXPECT_EQ(stored("gone.bin"), readFile(path));
  }
}

TEST_F(FileUpload, EmptyFileSendsNoPartAndTheServiceDecides) {
  const std::string path = writeRandomFile("empty.bin", 0);
  Error err = bucket_.UploadFile("empty.bin", path, kPart, {Routines(10)});
  ASSERT_NE(err.as<ServiceError>(), nullptr) << err.message();
  EXPECT_EQ(err.as<ServiceError>()->Code, "MalformedXML");  // this service refuses no parts
  const auto log = requests();
  EXPECT_EQ(countOp(log, "part"), 0);
  EXPECT_EQ(countOp(log, "complete"), 1);
  EXPECT_TRUE(uploads().empty());  // aborted
}

}  // namespace
}  // namespace zuq
