// Also run under ThreadSanitizer.
#include "zuq/part_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <thread>

namespace zuq {
namespace {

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
  // Part 1 fails while the other workers are held inside their first part until the failure
  // was taken and the pool has stopped; none of them may take a second chunk.
  const int routines = 4;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> sends{0};
  Error err = runPartWorkers(
      chunksOf(100), routines,
      [&](int, const FileChunk& c) {
        ++sends;
        if (c.Number == 1) {
          // Fail only once every worker holds a chunk.
          while (sends < routines) std::this_thread::sleep_for(1ms);
          return failure(c);
        }
        EXPECT_EQ(released.wait_for(5s), std::future_status::ready);
        return partFor(c);
      },
      [](const UploadPart&) {}, nullptr, [&] { release.set_value(); });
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
  // The calling thread is held in the first part until ten are waiting for it: the one worker
  // has handed over the first ten parts once it is sending part 11, which it holds until idle has
  // run.
  std::atomic<bool> sendingLast{false};
  std::atomic<bool> idled{false};
  int taken = 0;
  std::vector<int> takenAtIdle;
  Error err = runPartWorkers(
      chunksOf(11), 1,
      [&](int, const FileChunk& c) {
        if (c.Number == 11) {
          sendingLast = true;
          EXPECT_TRUE(waitFor([&] { return idled.load(); }));
        }
        return partFor(c);
      },
      [&](const UploadPart&) {
        if (taken++ == 0) {
          EXPECT_TRUE(waitFor([&] { return sendingLast.load(); }));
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
}  // namespace
}  // namespace zuq
