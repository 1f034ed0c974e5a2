// Test helpers that behave the same on every platform: a fresh scratch directory under the
// system's temporary directory, removed with its contents when the object goes away, and a
// header-name comparison that ignores case.
#ifndef ZUQ_SCRATCH_TEST_H_
#define ZUQ_SCRATCH_TEST_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zuq {

class ScratchDir {
 public:
  // Named after the running test, with a random part so parallel runs never share one.
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zuq_") + (info ? info->name() : "test");
    std::replace(name.begin(), name.end(), '/', '_');
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path(ec) /
                       (name + "_" + std::to_string(random() % 1000000000u));
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as the library takes paths.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace zuq

#endif  // ZUQ_SCRATCH_TEST_H_
