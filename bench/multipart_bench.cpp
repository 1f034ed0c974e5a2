// Uploads one large local file to the emulator with UploadFile, as the multipart upload mode
// does (100 routines, 102400-byte parts, checkpoint beside the file unless --no-checkpoint), and
// reports wall time, throughput, how many times the checkpoint file was written and the peak
// resident memory of this process.
//
//   multipart_bench [--size-mib 64 | --size BYTES] [--runs 3] [--routines 100]
//                   [--part-size 102400] [--no-checkpoint | --compare]
//
// --compare uploads with and without checkpoint in every run (alternating which goes first) and
// reports both medians and their ratio. The emulator runs as a child process, so its memory is
// not counted. The file is written in 1 MiB blocks and the upload is checked by the MD5 the
// emulator reports for the object, so nothing but the upload itself holds the file's bytes in
// this process. Checkpoint writes are counted from outside the library: inotify's reports of the
// checkpoint file closed after writing or renamed into place (the library writes it under another
// name and renames it). One upload before the timed runs, not counted, takes the emulator's and
// the page cache's first-use costs, which would otherwise fall on whichever variant goes first.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/emulator_process.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/digest.h"
#include "zuq/option.h"

namespace {

const char kBucket[] = "bench-bucket";
const char kKeyID[] = "BenchKeyId";
const char kSecret[] = "BenchSecretNotShown";

// Peak resident set of this process so far, in KiB.
long peakRssKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Writes `size` pseudo-random bytes in 1 MiB blocks; returns their MD5 in hex.
std::string writeFile(const std::string& path, int64_t size) {
  std::mt19937_64 gen(42);
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  zuq::Md5 md5;
  std::ofstream out(path, std::ios::binary);
  for (int64_t left = size; left > 0;) {
    for (auto& w : block) w = gen();
    const auto n = static_cast<size_t>(std::min<int64_t>(left, 1 << 20));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    md5.update(reinterpret_cast<const char*>(block.data()), n);
    left -= static_cast<int64_t>(n);
  }
  const std::string digest = md5.digest();
  std::string hex;
  char buf[3];
  for (unsigned char c : digest) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  return hex;
}

// The MD5 (hex) the emulator holds for the object, or "" when it has none.
std::string storedMd5(const zuqtest::EmulatorProcess& emu, const std::string& key) {
  auto answer = emu.admin("GET", "objects", std::string("bucket=") + kBucket);
  auto list = nlohmann::json::parse(answer.body, nullptr, false);
  if (!list.is_array()) return "";
  for (const auto& o : list) {
    if (o.value("key", "") == key) return o.value("md5", "");
  }
  return "";
}

// Counts the writes of one file of a directory: each close of it after writing and each rename
// of another file onto its name.
class WriteCounter {
 public:
  WriteCounter(const std::string& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Opens are watched too: they keep two closes from following each other in the queue, where
    // unread identical events are merged into one.
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~WriteCounter() {
    if (fd_ >= 0) close(fd_);
  }
  // The writes since the last call; -1 when they cannot be counted (no inotify, queue overflow).
  long take() {
    if (fd_ < 0) return -1;
    long n = 0;
    bool lost = false;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t got = read(fd_, buf, sizeof buf);
      if (got <= 0) break;
      for (char* p = buf; p < buf + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & IN_Q_OVERFLOW) lost = true;
        if ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && e->len > 0 && name_ == e->name) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return lost ? -1 : n;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int64_t sizeMiB = 64, sizeBytes = 0, partSize = 102400;
  int runs = 3, routines = 100;
  bool checkpoint = true, compare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--size-mib") {
      sizeMiB = std::atoll(next());
    } else if (a == "--size") {
      sizeBytes = std::atoll(next());
    } else if (a == "--runs") {
      runs = std::atoi(next());
    } else if (a == "--routines") {
      routines = std::atoi(next());
    } else if (a == "--part-size") {
      partSize = std::atoll(next());
    } else if (a == "--no-checkpoint") {
      checkpoint = false;
    } else if (a == "--compare") {
      compare = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size-mib N | --size BYTES] [--runs N] [--routines N] "
                   "[--part-size BYTES] [--no-checkpoint | --compare]\n",
                   argv[0]);
      return 2;
    }
  }
  const int64_t size = sizeBytes > 0 ? sizeBytes : sizeMiB << 20;

  std::string error;
  auto emu = zuqtest::EmulatorProcess::Start(
      {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret, "--prefault",
       std::to_string((size >> 20) * 2 + 64)},
      &error);
  if (!emu) {
    std::fprintf(stderr, "emulator did not start: %s\n", error.c_str());
    return 1;
  }

  char tmpl[] = "/tmp/zuq-multipart-bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  const std::string path = (dir / "upload.bin").string();
  const std::string wantMd5 = writeFile(path, size);
  WriteCounter cpWrites(dir.string(), "upload.bin.cp");

  auto client = zuq::New(emu->hostEndpoint(), kKeyID, kSecret);
  zuq::Bucket bucket = client.value.Bucket(kBucket).value;
  const int64_t parts = (size + partSize - 1) / partSize;
  std::printf(
      "multipart upload of %lld bytes (%lld parts of %lld bytes), %d routines, checkpoint %s\n",
      static_cast<long long>(size), static_cast<long long>(parts), static_cast<long long>(partSize),
      routines,
      compare      ? "on and off"
      : checkpoint ? "on"
                   : "off");
  std::printf("peak RSS before the first upload: %.1f MiB\n", peakRssKiB() / 1024.0);

  // One upload; its time, or a negative number when it failed or stored other bytes.
  int status = 0;
  auto upload = [&](const std::string& key, bool withCp, long* writes) -> double {
    std::vector<zuq::Option> options{zuq::Routines(routines)};
    if (withCp) options.push_back(zuq::Checkpoint(true, ""));
    cpWrites.take();
    const auto start = std::chrono::steady_clock::now();
    zuq::Error err = bucket.UploadFile(key, path, partSize, options);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *writes = cpWrites.take();
    if (err) {
      std::printf("%s: failed: %s\n", key.c_str(), err.message().c_str());
      status = 1;
      return -1;
    }
    const bool same = storedMd5(*emu, key) == wantMd5;
    std::printf(
        "%s: %.3f s, %.1f MB/s (%.1f MiB/s), checkpoint %s, %ld checkpoint writes, "
        "stored bytes %s, peak RSS %.1f MiB\n",
        key.c_str(), secs, size / secs / 1e6, size / secs / (1 << 20), withCp ? "on" : "off",
        *writes, same ? "match" : "DIFFER", peakRssKiB() / 1024.0);
    emu->admin("DELETE", "object", std::string("bucket=") + kBucket + "&key=" + key);
    if (!same) {
      status = 1;
      return -1;
    }
    return secs;
  };

  std::vector<double> with, without;
  std::vector<long> writes;
  {
    long w = 0;
    std::printf("warm-up, not counted: ");
    upload("bench-warmup.bin", false, &w);
  }
  for (int run = 1; run <= runs && status == 0; ++run) {
    std::vector<bool> order{checkpoint};
    if (compare) order = run % 2 ? std::vector<bool>{true, false} : std::vector<bool>{false, true};
    for (bool withCp : order) {
      long w = 0;
      const double secs =
          upload("bench-" + std::to_string(run) + (withCp ? "-cp" : "-plain") + ".bin", withCp, &w);
      if (secs < 0) break;
      (withCp ? with : without).push_back(secs);
      if (withCp) writes.push_back(w);
    }
  }
  if (status == 0) {
    if (!with.empty()) {
      std::sort(writes.begin(), writes.end());
      std::printf("median with checkpoint: %.3f s, %.1f MB/s; checkpoint writes %ld (median)\n",
                  median(with), size / median(with) / 1e6, writes[writes.size() / 2]);
    }
    if (!without.empty()) {
      std::printf("median without checkpoint: %.3f s, %.1f MB/s\n", median(without),
                  size / median(without) / 1e6);
    }
    if (!with.empty() && !without.empty()) {
      std::printf("with / without checkpoint: %.3f\n", median(with) / median(without));
    }
    if (compare && with.size() == without.size()) {
      // Both variants of a run meet nearly the same state of the machine; the median of their
      // ratios is less moved by a busy moment than the ratio of the medians.
      std::vector<double> ratios;
      for (size_t i = 0; i < with.size(); ++i) ratios.push_back(with[i] / without[i]);
      std::printf("median of the runs' with / without: %.3f\n", median(ratios));
    }
    std::printf("peak RSS %.1f MiB\n", peakRssKiB() / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return status;
}
