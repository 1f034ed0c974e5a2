// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// GetEnvironmentVariableW returns 0 both for a missing variable and an empty one, so the last
// error is cleared first and `had` is false only when it reads ERROR_ENVVAR_NOT_FOUND; the buffer
// holds 32768 wide characters, the limit for one variable's value.
std::wstring getEnv(const wchar_t* name, bool* had) {
  wchar_t buf[32768];
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  *had = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(buf, n);
}

// A directory of copies of the stand-in command under chosen names, alone on PATH; PATH,
// PATHEXT and the stand-in's variables are restored afterwards.
class WindowsRunCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    dir_ = fs::temp_directory_path() / ("zuqproc" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    oldPath_ = getEnv(L"PATH", &hadPath_);
    oldPathExt_ = getEnv(L"PATHEXT", &hadPathExt_);
    // PATH holds only the test directory and PATHEXT a fixed list, so lookups depend on nothing
    // installed on the machine.
    SetEnvironmentVariableW(L"PATH", dir_.wstring().c_str());
    SetEnvironmentVariableW(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
    calls_ = dir_ / "calls.txt";
    // Set through setVar so that TearDown deletes it with the other variables.
    setVar("ZUQ_FAKE_CALLS", calls_.string());
  }
  void TearDown() override {
    // A null value deletes the variable, so one that was absent before the test is absent again.
    SetEnvironmentVariableW(L"PATH", hadPath_ ? oldPath_.c_str() : nullptr);
    SetEnvironmentVariableW(L"PATHEXT", hadPathExt_ ? oldPathExt_.c_str() : nullptr);
    for (const std::string& v : vars_) SetEnvironmentVariableA(v.c_str(), nullptr);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path program(const std::string& fileName) {
    fs::path p = dir_ / fileName;
    // overwrite_existing replaces an earlier copy under the same name instead of failing.
    fs::copy_file(ZUQ_FAKE_COMMAND, p, fs::copy_options::overwrite_existing);
    return p;
  }
  void setVar(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    // Every name recorded here is deleted in TearDown.
    vars_.push_back(name);
  }
  std::string calls() {
    // Binary mode returns line ends exactly as the called program wrote them.
    std::ifstream in(calls_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_, calls_;
  std::wstring oldPath_, oldPathExt_;
  bool hadPath_ = false, hadPathExt_ = false;
  std::vector<std::string> vars_;
};

TEST_F(WindowsRunCommandTest, FindsOnPathAndPassesArgumentsUnchanged) {
  program("zuqargs.exe");
  // Spaces, quotes, backslashes before a quote and at the end, an empty argument, shell
  // characters, %PATH%, non-ASCII text and a tab must each arrive unchanged.
  std::vector<std::string> args = {"plain",   "two words", "\"quoted\"", "a\\b",
                                   "trail\\", "sp ace\\",  "x\\\"y",     "",
                                   "a;b|c&d", "%PATH%",    "中文",       "\t"};
  platform::CommandResult r = platform::runCommand("zuqargs", args, false);
  EXPECT_TRUE(r.started) << r.errorText;
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.errorText, "");
  std::string want = "zuqargs";
  // The called program writes its name and arguments joined by tabs, one line per run; for
  // {"plain"} alone this would be "zuqargs\tplain\n", so one line here also means exactly one run.
  for (const std::string& a : args) want += "\t" + a;
  EXPECT_EQ(calls(), want + "\n");
  EXPECT_EQ(r.output.rfind("zuqargs stand-in: plain two words", 0), 0u) << r.output;
}

TEST_F(WindowsRunCommandTest, ExitStatusAndOutputOfFailingCommand) {
  program("zuqfail.exe");
  setVar("ZUQ_FAKE_ZUQFAIL_OUTPUT", "partial\r\n");
  setVar("ZUQ_FAKE_ZUQFAIL_STATUS", "3");
  // A non-zero status still counts as started; the status goes into exitStatus and errorText, and
  // the output keeps its CRLF.
  platform::CommandResult r = platform::runCommand("zuqfail", {}, false);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.errorText, "exit status 3");
  EXPECT_EQ(r.output, "partial\r\n");
}

TEST_F(WindowsRunCommandTest, ProgramExtensionsOfPathext) {
  program("zuqcom.com");  // as chcp is chcp.com
  program("zuqboth.exe");
  EXPECT_TRUE(platform::runCommand("zuqcom", {}, false).started);
  EXPECT_TRUE(platform::runCommand("zuqboth.exe", {}, false).started);
  // Found although only "zuqboth.exe" exists, since Windows file names ignore case.
  EXPECT_TRUE(platform::runCommand("ZUQBOTH", {}, false).started);
  // A batch file would run through cmd.exe, which reads its arguments under other rules.
  std::ofstream(dir_ / "zuqbatch.bat") << "@echo batch\r\n";
  for (std::string name : {"zuqbatch", "zuqbatch.bat", "zuq-no-such-command", ""}) {
    platform::CommandResult r = platform::runCommand(name, {}, false);
    EXPECT_FALSE(r.started) << name;
    // A batch file, a missing name and the empty name all fail in the same way with the same text.
    EXPECT_EQ(r.errorText, "exec: \"" + name + "\": executable file not found in %PATH%");
  }
}

TEST_F(WindowsRunCommandTest, PathNamesAreNotSearchedAndWorkingDirectoryIsNot) {
  fs::path p = program("zuqhere.exe");
  EXPECT_TRUE(platform::runCommand(p.string(), {}, false).started);
  // A name with a directory is run as given, and PATHEXT still supplies the missing ".exe".
  EXPECT_TRUE(platform::runCommand((dir_ / "zuqhere").string(), {}, false).started);
  SetEnvironmentVariableW(L"PATH", L"C:\\zuq-no-such-directory");
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  bool started = platform::runCommand("zuqhere", {}, false).started;
  // The old directory is restored before the check, so the rest of the run keeps it whatever the
  // result.
  fs::current_path(old);
  EXPECT_FALSE(started);
}

TEST_F(WindowsRunCommandTest, StandardErrorDiscardedOrMergedAndInputEmpty) {
  program("zuqboth.exe");
  setVar("ZUQ_FAKE_ZUQBOTH_STDERR", "err\n");
  setVar("ZUQ_FAKE_ZUQBOTH_OUTPUT", "out\n");
  EXPECT_EQ(platform::runCommand("zuqboth", {}, false).output, "out\n");
  // With true, standard error goes into the same output as standard output; with false it is
  // dropped.
  EXPECT_EQ(platform::runCommand("zuqboth", {}, true).output, "err\nout\n");
  // A child reading this process's standard input would wait here instead of seeing its end.
  setVar("ZUQ_FAKE_ZUQBOTH_READ_INPUT", "1");
  EXPECT_EQ(platform::runCommand("zuqboth", {}, false).output, "stdin: 0 bytes\nout\n");
}

TEST_F(WindowsRunCommandTest, OutputLargerThanPipeBuffer) {
  program("zuqbig.exe");
  // More bytes than a pipe holds, so runCommand has to read while the child runs; waiting for the
  // child first would leave both stuck.
  setVar("ZUQ_FAKE_ZUQBIG_OUTPUT", std::string(30000, 'x'));
  platform::CommandResult r = platform::runCommand("zuqbig", {}, false);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, std::string(30000, 'x'));
}

TEST(WindowsNativeCommand, CommandsRunAsGiven) {
  // On Windows the name and arguments come back exactly as given.
  platform::Command ping = platform::nativeCommand("ping", {"example.com"});
  EXPECT_EQ(ping.name, "ping");
  EXPECT_EQ(ping.args, std::vector<std::string>{"example.com"});
  EXPECT_EQ(platform::nativeCommand("tracert", {"h"}).name, "tracert");
}

}  // namespace
