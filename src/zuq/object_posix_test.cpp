// Object operations where POSIX has a notion of its own: the permission bits of a downloaded
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/object_fixture.h"
#include "zuq/io.h"

namespace zuq {

namespace {

TEST_F(ObjectOps, GetObjectToFileCreatesItsFileWithMode660UnderTheUmask) {
  BytesReader body("downloaded");
  ASSERT_TRUE(bucket_.PutObject("obj", body).ok());
  const mode_t mask = umask(0);
  umask(mask);
  Error err = bucket_.GetObjectToFile("obj", "fresh");
  ASSERT_TRUE(err.ok()) << err.message();
  struct stat st;
  ASSERT_EQ(stat("fresh", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
}

}  // namespace
}  // namespace zuq
