// Puts and gets one large object through Bucket::Do and through the curl command-line tool
// (with headers signed here) against the same local emulator, and prints both times, their
// ratio, and the peak resident memory of the client runs.
//
//   transfer_bench [MiB]        (default 256)
//
// With --observer it compares the library with and without a transfer observer instead (one that
// keeps every record and counts the bytes, as the tool's does): ROUNDS rounds (default 7), the
// order of the two alternating, medians of time and CPU.
//
//   transfer_bench --observer [MiB] [ROUNDS]
//
// Each client run is a child process of its own, so its peak memory is its own. The library's
// time is the client's own, from the request to the end of the body; curl's is its whole process,
// start-up included. "whole processes" compares the library's whole client process as well.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/emulator_process.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/conn.h"
#include "zuq/http_date.h"
#include "zuq/response.h"
#include "zuq/signing.h"
#include "zuq/transfer_observer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* kBucket = "bench-bucket";
const char* kKey = "bench-object.bin";
const char* kId = "BENCHID";
const char* kSecret = "bench-secret";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs argv, waits, returns the exit status (-1 when it cannot start) and the child's peak RSS.
double lastChildCpu = 0;    // user + system seconds of the last child run
double lastClientWall = 0;  // spawn to exit of the last library client run, in seconds

int run(std::vector<std::string> argv, long* childRssKiB = nullptr, std::string* out = nullptr) {
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) close(fds[1]);
  if (rc != 0) return -1;
  if (out != nullptr) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  if (childRssKiB != nullptr) *childRssKiB = ru.ru_maxrss;
  lastChildCpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                 ru.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the tool's observer does: keeps each record and counts the bytes as they move.
class KeepingObserver : public zuq::TransferObserver {
 public:
  void answerArrived(const zuq::RequestFacts& facts) override {
    std::lock_guard<std::mutex> lock(mu_);
    heads_.push_back(facts);
  }
  void bytesMoved(int64_t sent, int64_t received) override {
    sent_.fetch_add(sent, std::memory_order_relaxed);
    received_.fetch_add(received, std::memory_order_relaxed);
  }
  void requestDone(const zuq::RequestFacts& facts) override {
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(facts);
  }
  // Whether the records account for `bytes` body bytes moved in one direction.
  bool moved(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    return !done_.empty() && sent_ + received_ == bytes &&
           done_.back().bytesSent + done_.back().bytesReceived == bytes;
  }

 private:
  std::mutex mu_;
  std::vector<zuq::RequestFacts> heads_, done_;
  std::atomic<int64_t> sent_{0}, received_{0};
};

// The client side of one run: "client put|get ENDPOINT FILE [observe]". Prints the seconds taken.
int clientMain(const std::string& op, const std::string& endpoint, const std::string& path,
               bool observe) {
  std::shared_ptr<KeepingObserver> observer;
  std::vector<zuq::ClientOption> options;
  if (observe) {
    observer = std::make_shared<KeepingObserver>();
    options.push_back(zuq::ObserveTransfers(observer));
  }
  zuq::Client client = zuq::New(endpoint, kId, kSecret, options).value;
  zuq::Bucket bucket = client.Bucket(kBucket).value;
  Clock::time_point start = Clock::now();
  if (op == "put") {
    auto file = zuq::File::Open(path);
    if (!file.ok()) {
      std::fprintf(stderr, "%s\n", file.err.message().c_str());
      return 1;
    }
    zuq::Result<zuq::Response> r =
        zuq::internal::Do(bucket, "PUT", kKey, "", "", {}, file.value.get());
    if (!r.ok() || r.value.statusCode != 200) {
      std::fprintf(stderr, "put failed: %d %s\n", r.value.statusCode, r.err.message().c_str());
      return 1;
    }
    (void)r.value.body->Close();
  } else {
    zuq::Result<zuq::Response> r = zuq::internal::Do(bucket, "GET", kKey, "", "", {}, nullptr);
    if (!r.ok()) {
      std::fprintf(stderr, "get failed: %s\n", r.err.message().c_str());
      return 1;
    }
    auto sink = zuq::File::Create(path);
    if (!sink.ok()) return 1;
    zuq::Result<int64_t> n = zuq::Copy(*sink.value, *r.value.body);
    if (!n.ok()) {
      std::fprintf(stderr, "get body failed: %s\n", n.err.message().c_str());
      return 1;
    }
  }
  const double took = seconds(Clock::now() - start);
  struct stat st;
  if (observer && (stat(path.c_str(), &st) != 0 || !observer->moved(st.st_size))) {
    std::fprintf(stderr, "the observer was not told of every byte\n");
    return 1;
  }
  std::printf("%.6f\n", took);
  return 0;
}

// One timed run of the curl tool with headers signed here.
double curlRun(const std::string& op, const std::string& endpoint, const std::string& path,
               const std::string& md5, long* rss) {
  const std::string date = zuq::httpDate(std::chrono::system_clock::now());
  const std::string method = op == "put" ? "PUT" : "GET";
  zuq::Request req;
  req.Method = method;
  req.Headers.Set("Date", date);
  if (op == "put") req.Headers.Set("Content-MD5", md5);
  const std::string resource = std::string("/") + kBucket + "/" + kKey;
  const std::string signature = zuq::hmacSha1Base64(kSecret, zuq::stringToSign(req, resource));
  std::vector<std::string> argv = {"curl",
                                   "-sS",
                                   "--fail",
                                   "--noproxy",
                                   "*",
                                   "-H",
                                   "Date: " + date,
                                   "-H",
                                   std::string("Authorization: ZUQ ") + kId + ":" + signature,
                                   "-H",
                                   "Expect:"};
  if (op == "put") {
    argv.insert(argv.end(), {"-H", "Content-MD5: " + md5, "-T", path, "-o", "/dev/null"});
  } else {
    argv.insert(argv.end(), {"-o", path});
  }
  argv.push_back("http://" + std::string(kBucket) + "." + endpoint + "/" + kKey);
  Clock::time_point start = Clock::now();
  int rc = run(argv, rss);
  double took = seconds(Clock::now() - start);
  if (rc != 0) {
    std::fprintf(stderr, "curl %s failed (%d)\n", op.c_str(), rc);
    return -1;
  }
  return took;
}

double clientRun(const std::string& self, const std::string& op, const std::string& endpoint,
                 const std::string& path, long* rss, bool observe = false) {
  std::string out;
  std::vector<std::string> argv = {self, "client", op, "http://" + endpoint, path};
  if (observe) argv.push_back("observe");
  const Clock::time_point start = Clock::now();
  int rc = run(argv, rss, &out);
  lastClientWall = seconds(Clock::now() - start);
  if (rc != 0) return -1;
  return std::strtod(out.c_str(), nullptr);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The library with and without an observer, `rounds` times each, the order alternating.
int compareObserver(const std::string& exe, const std::string& endpoint, const std::string& src,
                    const std::string& sink, long mib, int rounds) {
  struct Runs {
    std::vector<double> seconds, cpu;
  } runs[2][2];  // [get][observed]
  for (int i = 0; i < rounds; ++i) {
    for (int get = 0; get < 2; ++get) {
      for (int k = 0; k < 2; ++k) {
        const bool observe = (i + k) % 2 == 1;
        long rss = 0;
        double s = clientRun(exe, get ? "get" : "put", endpoint, get ? sink : src, &rss, observe);
        if (s < 0) {
          std::fprintf(stderr, "a run failed\n");
          return 1;
        }
        runs[get][observe].seconds.push_back(s);
        runs[get][observe].cpu.push_back(lastChildCpu);
      }
    }
  }
  std::printf("medians of %d rounds, emulator at %s\n", rounds, endpoint.c_str());
  for (int get = 0; get < 2; ++get) {
    const Runs &plain = runs[get][0], &observed = runs[get][1];
    const double t0 = median(plain.seconds), t1 = median(observed.seconds);
    const double c0 = median(plain.cpu), c1 = median(observed.cpu);
    std::printf(
        "%s %ld MiB\n  no observer  %7.3f s (%.3f-%.3f)  cpu %6.3f s\n"
        "  observer     %7.3f s (%.3f-%.3f)  cpu %6.3f s\n  observed/plain time %.3f  cpu %.3f\n",
        get ? "GET" : "PUT", mib, t0, *std::min_element(plain.seconds.begin(), plain.seconds.end()),
        *std::max_element(plain.seconds.begin(), plain.seconds.end()), c0, t1,
        *std::min_element(observed.seconds.begin(), observed.seconds.end()),
        *std::max_element(observed.seconds.begin(), observed.seconds.end()), c1, t1 / t0, c1 / c0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "client") {
    return clientMain(argv[2], argv[3], argv[4], argc == 6);
  }
  const bool observerMode = argc > 1 && std::string(argv[1]) == "--observer";
  if (observerMode) {
    --argc;
    ++argv;
  }
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const int rounds = observerMode ? (argc > 2 ? std::atoi(argv[2]) : 7) : 3;

  std::string error;
  auto emulator = zuqtest::EmulatorProcess::Start(
      {"--bucket", kBucket, "--key", std::string(kId) + ":" + kSecret}, &error);
  if (!emulator) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string endpoint = emulator->hostEndpoint();

  char src[] = "/tmp/zuq_bench_src_XXXXXX";
  int fd = mkstemp(src);
  std::string sink = std::string(src) + ".down";
  {
    std::mt19937_64 gen(7);
    std::vector<uint64_t> block(512 * 1024);  // 4 MiB
    for (long i = 0; i < mib / 4; ++i) {
      for (uint64_t& w : block) w = gen();
      if (write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) {
        std::fprintf(stderr, "cannot write %s\n", src);
        return 1;
      }
    }
    close(fd);
  }
  std::string md5;
  {
    zuq::Request probe;
    auto file = zuq::File::Open(src).value;
    (void)zuq::handleBody(probe, file.get());  // only the digest header is wanted
    md5 = probe.Headers.Get("Content-MD5");
  }
  const std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = '\0';

  if (observerMode) {
    // The object to get is there first.
    long rss = 0;
    int rc = clientRun(exe, "put", endpoint, src, &rss) < 0 ? 1 : 0;
    if (rc == 0) rc = compareObserver(exe, endpoint, src, sink, mib, rounds);
    std::remove(src);
    std::remove(sink.c_str());
    return rc;
  }

  struct Best {
    double seconds = 1e9;
    double cpu = 1e9;
    double process = 1e9;  // the whole child process, spawn to exit
    long rss = 0;
  } libPut, libGet, curlPut, curlGet, digest;
  auto keep = [](Best& b, double s, long rss, double process) {
    if (s >= 0 && s < b.seconds) b.seconds = s;
    if (s >= 0 && lastChildCpu < b.cpu) b.cpu = lastChildCpu;
    if (s >= 0 && process < b.process) b.process = process;
    b.rss = std::max(b.rss, rss);
    return s >= 0;
  };
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    long rss = 0;
    double s = curlRun("put", endpoint, src, md5, &rss);
    ok &= keep(curlPut, s, rss, s);
    s = clientRun(exe, "put", endpoint, src, &rss);
    ok &= keep(libPut, s, rss, lastClientWall);
    s = curlRun("get", endpoint, sink, md5, &rss);
    ok &= keep(curlGet, s, rss, s);
    s = clientRun(exe, "get", endpoint, sink, &rss);
    ok &= keep(libGet, s, rss, lastClientWall);
    Clock::time_point start = Clock::now();
    zuq::Request probe;
    auto file = zuq::File::Open(src).value;
    (void)zuq::handleBody(probe, file.get());  // only the digest header is wanted
    keep(digest, seconds(Clock::now() - start), 0, 0);
  }
  struct stat st;
  bool sameSize = stat(sink.c_str(), &st) == 0 && st.st_size == mib * 1024 * 1024;
  std::remove(src);
  std::remove(sink.c_str());
  if (!ok || !sameSize) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  auto line = [&](const char* what, const Best& lib, const Best& cli) {
    std::printf(
        "%s %ld MiB\n  zuq  %7.3f s  %7.1f MiB/s  cpu %6.3f s  peak RSS %6.1f MiB\n"
        "  curl %7.3f s  %7.1f MiB/s  cpu %6.3f s  peak RSS %6.1f MiB\n"
        "  zuq/curl time %.3f  cpu %.3f  whole processes %.3f (zuq %.3f s)\n",
        what, mib, lib.seconds, mib / lib.seconds, lib.cpu, lib.rss / 1024.0, cli.seconds,
        mib / cli.seconds, cli.cpu, cli.rss / 1024.0, lib.seconds / cli.seconds, lib.cpu / cli.cpu,
        lib.process / cli.seconds, lib.process);
  };
  std::printf("best of %d rounds, emulator at %s\n", rounds, endpoint.c_str());
  line("PUT", libPut, curlPut);
  line("GET", libGet, curlGet);
  // A PUT carries Content-MD5, so the library reads the file once to digest it before sending;
  // the curl run above was handed a digest made beforehand.
  std::printf("PUT digest pass %.3f s; zuq/(curl + digest) time %.3f\n", digest.seconds,
              libPut.seconds / (curlPut.seconds + digest.seconds));
  return 0;
}
