// Scratch directories and the temporary working directory.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <system_error>

namespace zuqtest {

namespace {

// A new directory named `prefix` and random digits; empty with `ec` set when none can be made.
std::filesystem::path createUnique(const std::string& prefix, std::error_code& ec) {
  // Each call seeds afresh, so parallel processes draw different names; the loop tries up to 100
  // of them and stops at the first error.
  std::random_device seed;
  std::mt19937_64 rng(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  for (int attempt = 0; !ec && attempt < 100; ++attempt) {
    std::filesystem::path dir = base / (prefix + std::to_string(rng() % 1000000000));
    // create_directory returns false when the name already exists, so a clash just draws another
    // number.
    if (std::filesystem::create_directory(dir, ec)) return std::filesystem::canonical(dir, ec);
  }
  // Running out of attempts without any error is reported as file_exists.
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return {};
}

std::string testName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // For example, a test named Foo/2 gives zuq_Foo_2_, and with no running test the name is
  // zuq_test_.
  std::string name = std::string("zuq_") + (info ? info->name() : "test") + "_";
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests
  return name;
}

}  // namespace

std::filesystem::path makeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path dir = createUnique(prefix, ec);
  if (ec) {
    throw std::filesystem::filesystem_error("cannot make a temporary directory", ec);
  }
  return dir;
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code ec;
  path_ = createUnique(prefix.empty() ? testName() : prefix, ec);
  // Failure leaves path_ empty instead of throwing, so ok() reports it.
  if (ec) path_.clear();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Removal errors go into ec, so the destructor never throws.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

TempCwd::TempCwd(const std::string& prefix)
    : old_(std::filesystem::current_path()), scratch_(prefix) {
  // old_ is taken before scratch_ is made, because members initialize in declaration order.
  std::filesystem::current_path(scratch_.path());
}

TempCwd::~TempCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

}  // namespace zuqtest
