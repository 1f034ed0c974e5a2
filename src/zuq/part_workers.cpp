#include "zuq/part_workers.h"

#include <system_error>
#include <thread>

#include "zuq/multipart.h"

namespace zuq {

Error defaultUploadPart(int /*id*/, const FileChunk& /*chunk*/) { return Error(); }

uploadPartHook uploadPartHooker = defaultUploadPart;

namespace {

// Feeds every chunk to the workers in ascending part order. Never waits: jobs holds them all.
void scheduler(blockingQueue<FileChunk>& jobs, const std::vector<FileChunk>& chunks) {
  for (const auto& chunk : chunks) {
    if (!jobs.Put(chunk)) break;
  }
  jobs.Close();
}

// Sends chunks until jobs is drained or shut. A failure is handed to the calling thread and
// ends the worker; if the calling thread has stopped listening, the failure is dropped.
void worker(int id, const partSender& send, blockingQueue<FileChunk>& jobs,
            blockingQueue<UploadPart>& results, blockingQueue<Error>& failed) {
  while (auto chunk = jobs.Take()) {
    Result<UploadPart> part = send(id, *chunk);
    if (!part.ok()) {
      failed.Put(std::move(part.err));
      return;
    }
    results.Put(std::move(part.value));
  }
}

}  // namespace

Error runPartWorkers(const std::vector<FileChunk>& chunks, int routines, const partSender& send,
                     const std::function<void(const UploadPart&)>& onPart, const partsIdle& onIdle,
                     const std::function<void()>& onStopped) {
  const size_t n = chunks.size();
  if (routines < 1) routines = 1;  // with no worker the wait below would never end
  queueHub hub;
  blockingQueue<FileChunk> jobs(hub, n);
  blockingQueue<UploadPart> results(hub, n);
  blockingQueue<Error> failed(hub, 0);

  Error err;
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<size_t>(routines) + 1);
    for (int id = 1; id <= routines; ++id) {
      threads.emplace_back(worker, id, std::cref(send), std::ref(jobs), std::ref(results),
                           std::ref(failed));
    }
    threads.emplace_back(scheduler, std::ref(jobs), std::cref(chunks));
  } catch (const std::system_error& e) {
    err = Error::Text(std::string("zuq: cannot start upload thread: ") + e.what());
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due;  // when onIdle asked to run again
  bool caughtUp = true;                  // no part taken since onIdle last ran
  for (size_t taken = 0; err.ok() && taken < n;) {
    std::optional<UploadPart> part;
    std::optional<Error> failure;
    // After a part, take only what is already waiting before onIdle runs.
    std::optional<Clock::time_point> until = due;
    if (onIdle && !caughtUp) until = Clock::now();
    const int got = takeEitherUntil(hub, results, part, failed, failure, until);
    if (got < 0) {
      due = onIdle();
      caughtUp = true;
      continue;
    }
    ++taken;
    if (got == 0) {
      onPart(*part);
      caughtUp = false;
    } else {
      err = std::move(*failure);
    }
  }

  // Nothing more is taken: release the workers (they stop taking chunks) and any of them
  // waiting to hand over a failure, then wait for every thread.
  jobs.Shut();
  results.Shut();
  failed.Shut();
  if (onStopped) onStopped();
  for (auto& t : threads) t.join();
  return err;
}

partSender workerSender(const workerArg& arg) {
  return [&arg](int id, const FileChunk& chunk) -> Result<UploadPart> {
    if (arg.hook) {
      if (Error err = arg.hook(id, chunk)) return {UploadPart{}, err};
    }
    return uploadPartWindow(*arg.bucket, arg.imur, arg.filePath, chunk.Offset, chunk.Size,
                            chunk.Number);
  };
}

}  // namespace zuq
