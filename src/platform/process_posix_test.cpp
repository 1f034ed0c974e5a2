/*
 * Runs runCommand against small shell scripts written to a temporary directory that the fixture
 * puts first on PATH and removes afterwards, covering lookup, argument passing, exit status and
 * signals, standard error, empty standard input, large output and inherited descriptors. The last
 * test checks the ping and tracert mapping of nativeCommand.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A directory of small shell scripts that is alone on PATH (besides the system directories the
// scripts themselves need), restored afterwards.
class RunCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place and returns null on failure, which stops the test before
    // PATH is touched.
    char tmpl[] = "/tmp/zuqproc.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = getenv("PATH");
    // Whether PATH was set is kept apart from its value, so TearDown unsets it again instead of
    // leaving it empty.
    hadPath_ = old != nullptr;
    if (old) oldPath_ = old;
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    if (hadPath_) {
      setenv("PATH", oldPath_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    fs::remove_all(dir_);
  }
  // Writes a /bin/sh script; a mode of 0644 leaves it without execute permission.
  void script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), mode);
  }

  fs::path dir_;
  std::string oldPath_;
  bool hadPath_ = false;
};

TEST_F(RunCommandTest, FindsOnPathAndPassesArgumentsUnchanged) {
  script("zuqargs", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  // Each argument holds a character a shell would split, quote, expand or treat as a separator,
  // plus an empty one; the script prints each in brackets, so any change shows.
  std::vector<std::string> args = {"two words", "\"quoted\"", "it's", "$HOME", "*", "", "a;b|c"};
  platform::CommandResult r = platform::runCommand("zuqargs", args, false);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.errorText, "");
  EXPECT_EQ(r.output, "[two words]\n[\"quoted\"]\n[it's]\n[$HOME]\n[*]\n[]\n[a;b|c]\n");
}

TEST_F(RunCommandTest, ExitStatusAndOutputOfFailingCommand) {
  script("zuqfail", "echo partial; exit 3");
  platform::CommandResult r = platform::runCommand("zuqfail", {}, false);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.errorText, "exit status 3");
  EXPECT_EQ(r.output, "partial\n");
}

TEST_F(RunCommandTest, KilledBySignal) {
  // The script kills its own shell with SIGKILL, so it ends by a signal and exitStatus stays -1.
  script("zuqkill", "kill -9 $$");
  platform::CommandResult r = platform::runCommand("zuqkill", {}, false);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.errorText.rfind("signal: ", 0), 0u) << r.errorText;
}

TEST_F(RunCommandTest, MissingOrNotExecutableIsNotStarted) {
  script("zuqnoexec", "echo never", 0644);
  // A file that is there but not executable fails the lookup like a missing one; the empty name is
  // refused before any search.
  for (std::string name : {"zuq-no-such-command", "zuqnoexec", ""}) {
    platform::CommandResult r = platform::runCommand(name, {}, false);
    EXPECT_FALSE(r.started) << name;
    EXPECT_EQ(r.errorText, "exec: \"" + name + "\": executable file not found in $PATH");
  }
}

TEST_F(RunCommandTest, NameWithSlashIsNotSearched) {
  script("zuqhere", "echo here");
  EXPECT_EQ(platform::runCommand((dir_ / "zuqhere").string(), {}, false).output, "here\n");
  setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_FALSE(platform::runCommand("zuqhere", {}, false).started);
}

TEST_F(RunCommandTest, StandardErrorDiscardedOrMerged) {
  script("zuqboth", "echo out; echo err >&2; echo out2");
  EXPECT_EQ(platform::runCommand("zuqboth", {}, false).output, "out\nout2\n");
  EXPECT_EQ(platform::runCommand("zuqboth", {}, true).output, "out\nerr\nout2\n");
}

TEST_F(RunCommandTest, StandardInputIsEmpty) {
  // A child that read this process's standard input would wait here instead of seeing its end.
  script("zuqread", "if read line; then echo got; else echo eof; fi");
  EXPECT_EQ(platform::runCommand("zuqread", {}, false).output, "eof\n");
}

TEST_F(RunCommandTest, OutputLargerThanPipeBuffer) {
  // 1000000 bytes are more than a pipe holds, so this ends only if the output is read while the
  // child runs; the standard error line last shows both streams reach the same pipe.
  script("zuqbig", "head -c 1000000 /dev/zero; echo end >&2");
  platform::CommandResult r = platform::runCommand("zuqbig", {}, true);
  EXPECT_EQ(r.exitStatus, 0);
  ASSERT_EQ(r.output.size(), 1000004u);
  EXPECT_EQ(r.output.substr(1000000), "end\n");
}

TEST_F(RunCommandTest, ChildGetsNoOpenFilesOfThisProcess) {
  // Opened without O_CLOEXEC, so only the child's file actions keep it out; the script looks for
  // the same number under /proc/self/fd.
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 3);
  script("zuqfd", "if [ -e /proc/self/fd/" + std::to_string(fd) +
                      " ]; then echo open; else echo closed; fi");
  EXPECT_EQ(platform::runCommand("zuqfd", {}, false).output, "closed\n");
  close(fd);
}

TEST(NativeCommand, MapsWindowsNetworkCommands) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string wantName;
    std::vector<std::string> wantArgs;
  } cases[] = {
      {"ping", {"example.com"}, "ping", {"-c", "4", "example.com"}},
      {"tracert", {"example.com"}, "traceroute", {"example.com"}},
      {"nslookup", {"example.com"}, "nslookup", {"example.com"}},
      {"chcp", {}, "chcp", {}},
  };
  for (const Case& c : cases) {
    platform::Command cmd = platform::nativeCommand(c.name, c.args);
    EXPECT_EQ(cmd.name, c.wantName);
    EXPECT_EQ(cmd.args, c.wantArgs) << c.name;
  }
}

}  // namespace
