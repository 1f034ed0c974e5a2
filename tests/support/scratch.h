// Scratch space for tests: fresh directories under the system's temporary directory, removed
// with their contents when their owner goes, and a temporary working directory. Each one has a
// random part in its name, so parallel runs never share one. Not for use from several threads
// at once (the working directory belongs to the whole process).
#ifndef SUPPORT_SCRATCH_H_
#define SUPPORT_SCRATCH_H_

#include <filesystem>
#include <string>

namespace zuqtest {

// A new empty directory under the system's temporary directory, named `prefix` and random
// digits, as its canonical path; the caller removes it. Throws std::filesystem::filesystem_error
// when none can be made.
std::filesystem::path makeTempDir(const std::string& prefix);

// A fresh directory while the object lives, named `prefix` and random digits; without a prefix
// it is named after the running test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // False when no directory could be made (path() is then empty).
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as the library takes paths.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A fresh scratch directory as the working directory while the object lives; afterwards the old
// working directory is restored and the directory removed.
class TempCwd {
 public:
  explicit TempCwd(const std::string& prefix = "");
  ~TempCwd();
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;
  const std::filesystem::path& dir() const { return scratch_.path(); }

 private:
  std::filesystem::path old_;
  ScratchDir scratch_;  // after old_: removed once the old directory is back
};

}  // namespace zuqtest

#endif  // SUPPORT_SCRATCH_H_
