/*
 * Tests of the file upload. The first group checks how the Routines and Checkpoint options are
 * read, with no service involved. The second runs Bucket::UploadFile against the multipart
 * emulator, steering it with injected faults and with the global uploadPartHooker, which runs once
 * per part before it is sent. Each test then checks the request log, the open uploads, the stored
 * object and the checkpoint file. Several tests use one routine so that parts go out in order and
 * the exact list of sent parts can be asserted.
 */
#include "zuq/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/multipart_fixture.h"
#include "zuq/bucket.h"
#include "zuq/part_workers.h"

namespace zuq {
namespace {

using namespace std::chrono_literals;

// ---- options of the upload ------------------------------------------------------------------

TEST(UploadOptionsTest, RoutinesAreClampedToOneToAHundred) {
  struct Case {
    std::vector<Option> options;
    int want;
  };
  // Each textual case is traced through getRoutines: "12abc" meets a non-digit and gives 1, and
  // the twenty nines stop growing at 999 and are clamped to 100.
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

  // An enabled checkpoint with an empty path gets the file path with ".cp" appended by plain
  // string concatenation, so a Windows-style path works on any platform.
  auto beside = getCpConfig({Checkpoint(true, "")}, file);
  ASSERT_TRUE(beside.ok());
  EXPECT_TRUE(beside.value.IsEnable);
  EXPECT_EQ(beside.value.FilePath, "C:\\data\\f.bin.cp");

  auto named = getCpConfig({Checkpoint(true, "/tmp/x.cp")}, file);
  EXPECT_EQ(named.value.FilePath, "/tmp/x.cp");

  // A lone "{" is not valid JSON, so the whole call fails rather than falling back to a disabled
  // checkpoint.
  EXPECT_FALSE(getCpConfig({addArg(checkpointConfig, "{")}, file).ok());
}

// ---- the upload against the emulator --------------------------------------------------------

class FileUpload : public MultipartEmulatorTest {
 protected:
  // Equal to minPartSize, so every test splits files into the smallest parts allowed.
  static constexpr int64_t kPart = 102400;

  void TearDown() override {
    // uploadPartHooker is global, so each test's hook is undone here and cannot leak into the next
    // test.
    uploadPartHooker = defaultUploadPart;
    MultipartEmulatorTest::TearDown();
  }
  // Empties the emulator's request log, so counts taken afterwards see only the calls made after
  // this point.
  static void clearLog() { ASSERT_EQ(emu_->admin("DELETE", "requests").status, 200); }
  static std::vector<int> completedParts(const uploadCheckpoint& cp) {
    std::vector<int> done;
    // Part numbers come out in checkpoint order, which the exact vector comparisons below depend
    // on.
    for (const auto& p : cp.Parts) {
      if (p.IsCompleted) done.push_back(p.Part.PartNumber);
    }
    return done;
  }
};

TEST_F(FileUpload, PartSizeBoundsAreCheckedBeforeAnyRequest) {
  const std::string path = writeRandomFile("small.bin", 1000);
  // 102399 and 5368709121 are one byte outside each bound. Both are refused before any request,
  // which the empty log then confirms.
  for (int64_t bad : {kPart - 1, int64_t{5368709120} + 1}) {
    EXPECT_EQ(bucket_.UploadFile("small.bin", path, bad).message(),
              "zuq: part size invalid range (1024KB, 5GB]");
  }
  EXPECT_TRUE(requests().empty());
  // Both bounds are accepted. At 5 GiB the 1000-byte file still makes a single part.
  for (int64_t good : {kPart, int64_t{5368709120}}) {
    Error err = bucket_.UploadFile("small.bin", path, good);
    ASSERT_TRUE(err.ok()) << good << ": " << err.message();
    EXPECT_EQ(stored("small.bin"), readFile(path));
  }
}

TEST_F(FileUpload, ResumesFromTheFailedPartWithOneWorker) {
  // 4 × 102400 + 777 = 410377 bytes, which gives five parts with a last part of 777 bytes.
  const std::string path = writeRandomFile("five.bin", 4 * kPart + 777);
  const std::string cpPath = path + ".cp";
  const std::vector<Option> options{Routines(1), Checkpoint(true, "")};
  fault(R"({"op": "part", "part_number": 3, "status": 503, "code": "ServiceUnavailable"})");

  // With one routine, parts 1 and 2 succeed and part 3 fails, and the call stops there.
  Error first = bucket_.UploadFile("five.bin", path, kPart, options);
  ASSERT_NE(first.as<ServiceError>(), nullptr) << first.message();
  EXPECT_EQ(first.as<ServiceError>()->Code, "ServiceUnavailable");

  uploadCheckpoint cp;
  ASSERT_TRUE(cp.load(cpPath).ok());
  EXPECT_TRUE(cp.isValid(path, "five.bin").value);
  EXPECT_EQ(completedParts(cp), (std::vector<int>{1, 2}));
  const auto open = uploads();
  // The checkpoint path does not abort on failure, so the service still holds parts 1 and 2 under
  // the recorded upload id.
  ASSERT_EQ(open.size(), 1u);  // not aborted
  EXPECT_EQ(open[0]["upload_id"], cp.UploadID);
  EXPECT_EQ(open[0]["parts"], nlohmann::json({1, 2}));

  clearLog();
  Error second = bucket_.UploadFile("five.bin", path, kPart, options);
  ASSERT_TRUE(second.ok()) << second.message();
  const auto log = requests();
  // The resumed call reuses the recorded upload: it sends no initiate and sends only parts 3 to 5.
  // A successful completion then removes the checkpoint file.
  EXPECT_EQ(countOp(log, "initiate"), 0);
  EXPECT_EQ(partRequests(log), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(countOp(log, "complete"), 1);
  EXPECT_FALSE(std::filesystem::exists(cpPath));
  EXPECT_EQ(stored("five.bin"), readFile(path));
  EXPECT_TRUE(uploads().empty());
}

TEST_F(FileUpload, ManyWorkersRecordOnlyPartsTheServiceHolds) {
  // Three of the 31 parts fail, so at most 28 can ever be recorded, which is the upper bound
  // checked below.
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
  // Records the worker ids that reach the hook; the mutex is needed because up to 100 workers call
  // it at once.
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
  // Every part marked completed in the checkpoint must also be held by the service. Otherwise the
  // resumed call would skip a part that the completion then lacks.
  for (int n : done) EXPECT_TRUE(held.count(n)) << "part " << n << " recorded but not held";

  Error second = bucket_.UploadFile("many.bin", path, kPart, options);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(stored("many.bin"), readFile(path));
  EXPECT_FALSE(std::filesystem::exists(cpPath));
  ASSERT_FALSE(ids.empty());
  // The ids are only checked to fall within 1..100, the clamped routine count.
  EXPECT_GE(*ids.begin(), 1);
  EXPECT_LE(*ids.rbegin(), 100);
}

// The upload's own writer, at its default interval: while a later part is held, the file catches
// up with the parts answered before it, so a crash then loses little.
TEST_F(FileUpload, CheckpointFileCatchesUpWhileALaterPartIsHeld) {
  const std::string path = writeRandomFile("held.bin", 3 * kPart);
  const std::string cpPath = path + ".cp";
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  uploadPartHooker = [&](int, const FileChunk& c) {
    // Holding part 2 until the checkpoint file exists means part 1 was written alone. Part 2's
    // answer then arrives within one writer interval of that write.
    if (c.Number == 2) {
      // Part 1 is written alone first, so part 2 comes within the interval after that write.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!std::filesystem::exists(cpPath) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    } else if (c.Number == 3) {
      held.set_value();
      // Part 3 is held here until the test releases it, so the upload cannot finish while the file
      // is being polled.
      released.wait_for(10s);
    }
    return Error();
  };
  std::future<Error> upload = std::async(std::launch::async, [&] {
    return bucket_.UploadFile("held.bin", path, kPart, {Routines(1), Checkpoint(true, "")});
  });
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);

  // Twenty intervals: room for a busy machine; a writer that waits much longer fails.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  std::vector<int> onDisk;
  // The file is polled until it records parts 1 and 2. That can only happen through the writer's
  // idle writes, because the final flush comes after part 3.
  while (onDisk != std::vector<int>{1, 2} && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    uploadCheckpoint cp;
    if (cp.load(cpPath).ok()) onDisk = completedParts(cp);
  }
  // The release happens before the assertion, so a failing check does not leave the upload thread
  // waiting out its ten seconds.
  release.set_value();
  EXPECT_EQ(onDisk, (std::vector<int>{1, 2}));
  Error err = upload.get();
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(stored("held.bin"), readFile(path));
  EXPECT_FALSE(std::filesystem::exists(cpPath));
}

TEST_F(FileUpload, ATouchedFileStartsANewUpload) {
  const std::string path = writeRandomFile("touched.bin", 4 * kPart + 1);
  const std::vector<Option> options{Checkpoint(true, "")};
  fault(R"({"op": "part", "part_number": 2, "status": 500})");
  ASSERT_FALSE(bucket_.UploadFile("touched.bin", path, kPart, options).ok());
  ASSERT_TRUE(std::filesystem::exists(path + ".cp"));
  const std::string oldUpload = uploads()[0]["upload_id"];

  // Advancing the modification time by one second makes the old checkpoint invalid. The next call
  // then initiates a new upload and sends all five parts again.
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
  // Only the old upload remains open, because the new one was completed and the discarded one is
  // never aborted.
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
  // Part 2 fails with three routines and no checkpoint. The call must abort exactly once and never
  // complete, so no object is stored.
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
  // The hook's own error comes back as the call's error, and the upload is aborted just as for a
  // service failure.
  EXPECT_EQ(bucket_.UploadFile("hooked.bin", path, kPart, {Routines(2)}).message(),
            "hook refused part 5");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(FileUpload, AFileCutShortAfterTheSplitFailsWithoutCompleting) {
  const std::string path = writeRandomFile("cut.bin", 4 * kPart + 777);
  const std::string cpPath = path + ".cp";
  // Cut 100 bytes off the last part once the parts are split and the first four sent.
  uploadPartHooker = [&](int, const FileChunk& c) {
    // The last part's window is bytes 409600 to 410376. Resizing the file to 410277 bytes means
    // the read for part 5 fails before any request is made.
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
  // Part 5 is never sent and no completion is attempted. Parts 1 to 4 stay recorded in the
  // checkpoint, so a later call could resume them.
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
  // The part case sends part 3 again and fails with NoSuchUpload. The completion case has every
  // part done, so it sends no part and fails at the completion.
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
    // A NoSuchUpload failure removes the checkpoint file, so the following call initiates a fresh
    // upload instead of failing the same way.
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
  // An empty file gives no chunks, so no part is sent. The completion still goes out with an empty
  // list, and its refusal aborts the upload.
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
