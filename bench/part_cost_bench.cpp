// What a multipart upload costs in CPU next to the same requests sent by standard tools, and what
// a transfer costs while it only waits.
//
//   part_cost_bench [--runs 5] [--size-mib 64] [--part-size 102400] [--routines 100]
//
// Each round uploads one file (64 MiB: 656 parts of 102400 bytes) to the emulator twice: through
// UploadFile in a child process of its own (100 routines, checkpoint kept), and as the same parts,
// each with its Content-MD5 and on a connection of its own ("Connection: close"), sent by one
// `curl` process, plus `openssl dgst -md5` of the file for the digests curl was handed. Signing and
// splitting the file for curl happen beforehand and are not counted. The order alternates from
// round to round; medians of the children's CPU (user + system) and wall time are printed, with
// the ratio library / (curl + md5).
//
//   part_cost_bench --silent [--wait 30] [--runs 3] [--routines 100]
//
// A loopback server answers the upload's initiation and then takes every part's request whole
// without ever answering. Once all `routines` parts are in, the CPU the uploading child spends in
// the next `wait` seconds is read from /proc (the sum over its threads), then the child gets
// SIGINT and the time until it has ended is measured.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupt.h"
#include "support/emulator_process.h"
#include "zuq/bucket.h"
#include "zuq/cancel.h"
#include "zuq/client.h"
#include "zuq/http_date.h"
#include "zuq/option.h"
#include "zuq/signing.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const char kBucket[] = "bench-bucket";
const char kKeyID[] = "BenchKeyId";
const char kSecret[] = "BenchSecretNotShown";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Starts argv with its standard output going to `out` ("/dev/null" to drop it, "" to keep it).
pid_t spawn(std::vector<std::string> argv, const std::string& out) {
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct ChildRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  double cpu = 0;   // user + system seconds
  double wall = 0;  // seconds from start to end
};

ChildRun finish(pid_t pid, Clock::time_point start) {
  ChildRun r;
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return r;
  r.wall = seconds(Clock::now() - start);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
  return r;
}

ChildRun runChild(std::vector<std::string> argv, const std::string& out = "/dev/null") {
  const Clock::time_point start = Clock::now();
  return finish(spawn(std::move(argv), out), start);
}

std::string selfExe() {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = '\0';
  return exe;
}

// The child: "client ENDPOINT FILE ROUTINES PART_SIZE" uploads FILE with a checkpoint, prints
// its peak resident set in KiB (its own: the rusage of a child started with a shared address
// space counts the parent's too) and exits 0 when the upload succeeded. SIGINT cancels its
// transfers, as the tool's Ctrl-C does.
int clientMain(const std::string& endpoint, const std::string& path, int routines,
               int64_t partSize) {
  platform::onInterrupt(zuq::CancelTransfers);
  auto client = zuq::New(endpoint, kKeyID, kSecret);
  if (!client.ok()) return 2;
  zuq::Bucket bucket = client.value.Bucket(kBucket).value;
  zuq::Error err = bucket.UploadFile("library.bin", path, partSize,
                                     {zuq::Routines(routines), zuq::Checkpoint(true, "")});
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%ld\n", std::atol(line.c_str() + 6));
  }
  if (err) {
    std::fprintf(stderr, "upload: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}

// ---- Multipart CPU against curl + md5 --------------------------------------------------------

// Writes the file and one file per part (curl sends whole files); returns each part's
// Content-MD5.
std::vector<std::string> writeParts(const std::string& dir, int64_t size, int64_t partSize) {
  std::mt19937_64 gen(42);
  std::vector<char> data(static_cast<size_t>(size));
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t w = gen();
    std::memcpy(&data[i], &w, 8);
  }
  std::ofstream(dir + "/upload.bin", std::ios::binary).write(data.data(), size);
  std::vector<std::string> md5s;
  for (int64_t off = 0, n = 1; off < size; off += partSize, ++n) {
    const int64_t len = std::min(partSize, size - off);
    std::ofstream(dir + "/part-" + std::to_string(n), std::ios::binary)
        .write(&data[static_cast<size_t>(off)], len);
    md5s.push_back(zuq::md5Base64(std::string(&data[static_cast<size_t>(off)], len)));
  }
  return md5s;
}

// A curl config that PUTs every part of `uploadId` on a fresh connection, signed now.
std::string curlConfig(const std::string& dir, const std::string& endpoint, const std::string& key,
                       const std::string& uploadId, const std::vector<std::string>& md5s) {
  std::string cfg;
  for (size_t i = 0; i < md5s.size(); ++i) {
    const std::string params = "partNumber=" + std::to_string(i + 1) + "&uploadId=" + uploadId;
    zuq::Request req;
    req.Method = "PUT";
    const std::string date = zuq::httpDate(std::chrono::system_clock::now());
    req.Headers.Set("Date", date);
    req.Headers.Set("Content-MD5", md5s[i]);
    const std::string resource = std::string("/") + kBucket + "/" + key + "?" + params;
    const std::string sig = zuq::hmacSha1Base64(kSecret, zuq::stringToSign(req, resource));
    if (i > 0) cfg += "next\n";
    cfg += "url = \"http://" + std::string(kBucket) + "." + endpoint + "/" + key + "?" + params +
           "\"\n";
    cfg += "upload-file = \"" + dir + "/part-" + std::to_string(i + 1) + "\"\n";
    cfg += "fail\nsilent\nshow-error\nnoproxy = \"*\"\noutput = \"/dev/null\"\n";
    for (const std::string& h : {"Date: " + date, "Content-MD5: " + md5s[i],
                                 std::string("Authorization: ZUQ ") + kKeyID + ":" + sig,
                                 std::string("Expect:"), std::string("Connection: close")}) {
      cfg += "header = \"" + h + "\"\n";
    }
  }
  return cfg;
}

int compareWithCurl(int runs, int64_t size, int64_t partSize, int routines) {
  std::string error;
  auto emu = zuqtest::EmulatorProcess::Start(
      {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret, "--prefault",
       std::to_string((size >> 20) * 2 + 64)},
      &error);
  if (!emu) {
    std::fprintf(stderr, "emulator did not start: %s\n", error.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/zuq-part-cost.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::vector<std::string> md5s = writeParts(dir, size, partSize);
  auto client = zuq::New(emu->hostEndpoint(), kKeyID, kSecret);
  zuq::Bucket bucket = client.value.Bucket(kBucket).value;
  const std::string exe = selfExe();
  std::printf("%lld bytes in %zu parts of %lld bytes; library: %d routines, checkpoint kept\n",
              static_cast<long long>(size), md5s.size(), static_cast<long long>(partSize),
              routines);

  std::vector<double> libCpu, libWall, curlCpu, curlWall, md5Cpu;
  long libRss = 0;
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    for (int k = 0; k < 2 && status == 0; ++k) {
      if ((run + k) % 2 == 0) {
        ChildRun r = runChild({exe, "client", emu->hostEndpoint(), dir + "/upload.bin",
                               std::to_string(routines), std::to_string(partSize)},
                              dir + "/client.out");
        emu->admin("DELETE", "object", std::string("bucket=") + kBucket + "&key=library.bin");
        if (r.status != 0) status = 1;
        libCpu.push_back(r.cpu);
        libWall.push_back(r.wall);
        long rss = 0;
        std::ifstream(dir + "/client.out") >> rss;
        libRss = std::max(libRss, rss);
      } else {
        auto imur = bucket.InitiateMultipartUpload("curl.bin");
        if (!imur.ok()) {
          status = 1;
          break;
        }
        const std::string cfgPath = dir + "/curl.cfg";
        std::ofstream(cfgPath) << curlConfig(dir, emu->hostEndpoint(), "curl.bin",
                                             imur.value.UploadID, md5s);
        ChildRun c = runChild({"curl", "--config", cfgPath});
        ChildRun m = runChild({"openssl", "dgst", "-md5", dir + "/upload.bin"});
        (void)bucket.AbortMultipartUpload(imur.value);
        if (c.status != 0 || m.status != 0) status = 1;
        curlCpu.push_back(c.cpu);
        curlWall.push_back(c.wall);
        md5Cpu.push_back(m.cpu);
      }
    }
  }
  std::filesystem::remove_all(dir);
  if (status != 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double lib = median(libCpu), curl = median(curlCpu), md5 = median(md5Cpu);
  std::printf("medians of %d rounds\n", runs);
  std::printf("  library   cpu %.3f s (%.3f-%.3f), wall %.3f s, peak RSS %.1f MiB\n", lib,
              *std::min_element(libCpu.begin(), libCpu.end()),
              *std::max_element(libCpu.begin(), libCpu.end()), median(libWall), libRss / 1024.0);
  std::printf("  curl      cpu %.3f s (%.3f-%.3f), wall %.3f s\n", curl,
              *std::min_element(curlCpu.begin(), curlCpu.end()),
              *std::max_element(curlCpu.begin(), curlCpu.end()), median(curlWall));
  std::printf("  md5       cpu %.3f s\n", md5);
  std::printf("  library / (curl + md5) cpu: %.2f\n", lib / (curl + md5));
  return 0;
}

// ---- A service that never answers ------------------------------------------------------------

// Accepts on loopback; answers an initiation (a POST) and takes every other request whole
// without answering. Counts the requests taken whole.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 256) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Conn& c : conns_) close(c.fd);
    close(fd_);
  }
  int port() const { return port_; }
  int waiting() const { return waiting_.load(); }

 private:
  struct Conn {
    int fd;
    std::string in;
    bool whole = false;
  };

  void serve() {
    char buf[64 * 1024];
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns_.push_back({c, "", false});
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conn& c = conns_[i - 1];
        ssize_t n = read(c.fd, buf, sizeof buf);
        if (n <= 0) continue;  // a closed connection stays in the list, silent
        c.in.append(buf, static_cast<size_t>(n));
        take(c);
        if (c.in.size() > 64) c.in.erase(0, c.in.size() - 64);  // the tail says when it ends
      }
    }
  }

  void take(Conn& c) {
    if (c.whole) return;
    if (c.in.rfind("POST ", 0) == 0 && c.in.find("\r\n\r\n") != std::string::npos) {
      const std::string body =
          "<InitiateMultipartUploadResult><Bucket>bench-bucket</Bucket><Key>silent.bin</Key>"
          "<UploadId>silent-upload</UploadId></InitiateMultipartUploadResult>";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(c.fd, answer.data(), answer.size());
      c.whole = true;
      return;
    }
    // A part goes chunked: its request ends with the last chunk.
    if (c.in.size() >= 5 && c.in.compare(c.in.size() - 5, 5, "0\r\n\r\n") == 0) {
      c.whole = true;
      ++waiting_;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> waiting_{0};
  std::vector<Conn> conns_;
  std::thread thread_;
};

// CPU time of every thread of process `pid` so far, in seconds.
double threadsCpu(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  closedir(d);
  return total;
}

int silentService(int runs, double waitSeconds, int routines) {
  char tmpl[] = "/tmp/zuq-silent.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const int64_t partSize = 102400;
  {
    std::vector<char> data(static_cast<size_t>(partSize * routines), 'x');
    std::ofstream(dir + "/upload.bin", std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const std::string exe = selfExe();
  std::printf("%d parts of %lld bytes, %d routines, each part's head awaited %.0f s\n", routines,
              static_cast<long long>(partSize), routines, waitSeconds);
  std::vector<double> waitCpu, stopMs;
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    SilentServer server;
    const Clock::time_point start = Clock::now();
    const pid_t pid =
        spawn({exe, "client", "127.0.0.1:" + std::to_string(server.port()), dir + "/upload.bin",
               std::to_string(routines), std::to_string(partSize)},
              "/dev/null");
    while (server.waiting() < routines && seconds(Clock::now() - start) < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (server.waiting() < routines) {
      std::fprintf(stderr, "only %d parts arrived\n", server.waiting());
      kill(pid, SIGKILL);
      finish(pid, start);
      status = 1;
      break;
    }
    const double before = threadsCpu(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(waitSeconds));
    const double after = threadsCpu(pid);
    const Clock::time_point interrupted = Clock::now();
    kill(pid, SIGINT);
    ChildRun r = finish(pid, start);
    const double stop = seconds(Clock::now() - interrupted) * 1000;
    std::printf(
        "  run %d: cpu in the wait %.1f ms, ended %.1f ms after SIGINT (exit %d), "
        "cpu in all %.3f s\n",
        run + 1, (after - before) * 1000, stop, r.status, r.cpu);
    waitCpu.push_back((after - before) * 1000);
    stopMs.push_back(stop);
  }
  std::filesystem::remove_all(dir);
  if (status != 0) return status;
  std::printf("medians of %d runs: cpu in the wait %.1f ms, ended %.1f ms after SIGINT\n", runs,
              median(waitCpu), median(stopMs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "client") {
    return clientMain(argv[2], argv[3], std::atoi(argv[4]), std::atoll(argv[5]));
  }
  int runs = 0, routines = 100;
  int64_t sizeMiB = 64, partSize = 102400;
  double waitSeconds = 30;
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--runs") {
      runs = std::atoi(next());
    } else if (a == "--size-mib") {
      sizeMiB = std::atoll(next());
    } else if (a == "--part-size") {
      partSize = std::atoll(next());
    } else if (a == "--routines") {
      routines = std::atoi(next());
    } else if (a == "--wait") {
      waitSeconds = std::atof(next());
    } else if (a == "--silent") {
      silent = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--size-mib N] [--part-size BYTES] [--routines N]\n"
                   "       %s --silent [--wait SECONDS] [--runs N] [--routines N]\n",
                   argv[0], argv[0]);
      return 2;
    }
  }
  if (silent) return silentService(runs > 0 ? runs : 3, waitSeconds, routines);
  return compareWithCurl(runs > 0 ? runs : 5, sizeMiB << 20, partSize, routines);
}
