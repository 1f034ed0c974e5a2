// Uploads one large local file to the emulator with UploadFile, as the multipart upload mode
// does (100 routines, 102400-byte parts, checkpoint beside the file unless --no-checkpoint), and
// reports wall time, throughput and the peak resident memory of this process.
//
//   multipart_bench [--size-mib 64] [--runs 3] [--routines 100] [--part-size 102400]
//                   [--no-checkpoint]
//
// The emulator runs as a child process, so its memory is not counted. The file is written in
// 1 MiB blocks and the upload is checked by the MD5 the emulator reports for the object, so
// nothing but the upload itself holds the file's bytes in this process.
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

}  // namespace

int main(int argc, char** argv) {
  int64_t sizeMiB = 64, partSize = 102400;
  int runs = 3, routines = 100;
  bool checkpoint = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--size-mib") {
      sizeMiB = std::atoll(next());
    } else if (a == "--runs") {
      runs = std::atoi(next());
    } else if (a == "--routines") {
      routines = std::atoi(next());
    } else if (a == "--part-size") {
      partSize = std::atoll(next());
    } else if (a == "--no-checkpoint") {
      checkpoint = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size-mib N] [--runs N] [--routines N] [--part-size BYTES] "
                   "[--no-checkpoint]\n",
                   argv[0]);
      return 2;
    }
  }

  std::string error;
  auto emu = zuqtest::EmulatorProcess::Start(
      {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret, "--prefault",
       std::to_string(sizeMiB * 2 + 64)},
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
  const int64_t size = sizeMiB << 20;
  const std::string wantMd5 = writeFile(path, size);

  auto client = zuq::New(emu->hostEndpoint(), kKeyID, kSecret);
  zuq::Bucket bucket = client.value.Bucket(kBucket).value;
  std::vector<zuq::Option> options{zuq::Routines(routines)};
  if (checkpoint) options.push_back(zuq::Checkpoint(true, ""));

  std::printf("multipart upload of %lld MiB, %d routines, %lld-byte parts, checkpoint %s\n",
              static_cast<long long>(sizeMiB), routines, static_cast<long long>(partSize),
              checkpoint ? "on" : "off");
  std::printf("peak RSS before the first upload: %.1f MiB\n", peakRssKiB() / 1024.0);
  std::vector<double> seconds;
  int status = 0;
  for (int run = 1; run <= runs; ++run) {
    const std::string key = "bench-" + std::to_string(run) + ".bin";
    const auto start = std::chrono::steady_clock::now();
    zuq::Error err = bucket.UploadFile(key, path, partSize, options);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (err) {
      std::printf("run %d: failed: %s\n", run, err.message().c_str());
      status = 1;
      break;
    }
    const bool same = storedMd5(*emu, key) == wantMd5;
    std::printf("run %d: %.3f s, %.1f MB/s (%.1f MiB/s), stored bytes %s, peak RSS %.1f MiB\n", run,
                secs, size / secs / 1e6, size / secs / (1 << 20), same ? "match" : "DIFFER",
                peakRssKiB() / 1024.0);
    if (!same) status = 1;
    seconds.push_back(secs);
    emu->admin("DELETE", "object", std::string("bucket=") + kBucket + "&key=" + key);
  }
  if (!seconds.empty()) {
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("median: %.3f s, %.1f MB/s; peak RSS %.1f MiB\n", median, size / median / 1e6,
                peakRssKiB() / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return status;
}
