// Permission bits of created files: a POSIX notion (Windows files carry none); the kinds of
// files that are neither regular files nor directories.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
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
  EXPECT_TRUE(File::open(file).value.stat().value.isRegular);
}

}  // namespace
}  // namespace platform
