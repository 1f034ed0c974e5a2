// Permission bits of created files: a POSIX notion (Windows files carry none); the kinds of
// files that are neither regular files nor directories; links met where a file is replaced.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "support/scratch.h"

namespace platform {
namespace {

using zuqtest::ScratchDir;

TEST(FsPosix, OpenAppendCreatesWithThePermissionBitsUnderTheUmask) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string p = dir.file("a.txt");
  ASSERT_TRUE(File::openAppend(p, 0640).ok());
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once; with a umask
  // of 022 the file keeps 0640.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST(FsPosix, OnlyARegularFileIsRegular) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("f"), fifo = dir.file("fifo"), sock = dir.file("sock");
  ASSERT_TRUE(File::create(file).ok());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so the zeroed structure still ends it with a NUL.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
  // Binding a Unix socket to the path leaves a socket file there, another kind that is neither
  // directory nor regular file.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  struct Case {
    std::string path;
    bool isDir, isRegular;
  } cases[] = {
      {file, false, true},  {dir.file(""), true, false}, {fifo, false, false},
      {sock, false, false}, {"/dev/null", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FsResult<FileInfo> info = statPath(c.path);
    ASSERT_TRUE(info.ok()) << info.status.text();
    EXPECT_EQ(info.value.isDir, c.isDir);
    EXPECT_EQ(info.value.isRegular, c.isRegular);
  }
  // Also checked through an open descriptor, where stat() uses fstat rather than the path.
  EXPECT_TRUE(File::open(file).value.stat().value.isRegular);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FsPosix, CreateBesideTakesThePermissionBitsUnderTheUmask) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const mode_t mask = umask(0);
  umask(mask);
  for (int perm : {0666, 0644}) {
    FsResult<File> f = File::createBeside(dir.file("t"), perm);
    ASSERT_TRUE(f.ok()) << f.status.text();
    struct stat st;
    ASSERT_EQ(stat(f.value.name().c_str(), &st), 0);
    // With a umask of 022, 0666 becomes 0644 and 0644 stays 0644.
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(perm) & ~mask);
  }
}

// Whatever sits at the name, a symbolic link (dangling or not), a hard link or a FIFO, it is
// replaced: the file behind it keeps its content and a FIFO never blocks the write.
TEST(FsPosix, ReplacingAFileNeverWritesThroughWhatIsAtItsName) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string victim = dir.file("victim"), name = dir.file("name");
  struct Case {
    const char* what;
    int (*plant)(const std::string& victim, const std::string& name);
  } cases[] = {
      {"symbolic link",
       [](const std::string& v, const std::string& n) { return symlink(v.c_str(), n.c_str()); }},
      {"hard link",
       [](const std::string& v, const std::string& n) { return link(v.c_str(), n.c_str()); }},
      {"dangling link",
       [](const std::string& v, const std::string& n) {
         // A link to a name that does not exist; writing through it would create the missing file,
         // which the access check below rules out.
         return symlink((v + ".missing").c_str(), n.c_str());
       }},
      {"fifo", [](const std::string&, const std::string& n) { return mkfifo(n.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The victim is written afresh for each case and the name is unlinked at the end of each, so
    // every case starts with only what plant puts at the name.
    std::ofstream(victim, std::ios::binary) << "victim";
    ASSERT_EQ(c.plant(victim, name), 0);
    // A hard link shares the victim's inode, and a FIFO written through would block; only a new
    // file put at the name leaves the victim unchanged.
    ASSERT_TRUE(replaceFileContent(name, "checkpoint").ok());
    EXPECT_EQ(slurp(victim), "victim");
    EXPECT_EQ(slurp(name), "checkpoint");
    struct stat st;
    // lstat looks at the name itself, so a link left there would not count as regular, and a link
    // count of 1 shows the name no longer shares the victim's inode.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(access((victim + ".missing").c_str(), F_OK), 0);
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

}  // namespace
}  // namespace platform
