/*
 * Runs MakeDirs on real temporary directories and checks the modes it leaves and the message it
 * gives when a file stands in the path.
 */
#include "platform/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/temp_dir.h"

namespace ovpolicy::platform {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(MakeDirsTest, NewDirectoriesAreNeverGroupWritable) {
  testsupport::TempDir tmp;
  // With this umask a mode of 0777 would end as 0775, while 0755 stays 0755. The umask belongs to
  // the whole process, so it is put back before an assertion can leave the test.
  const mode_t old = ::umask(002);  // a umask that lets group write
  const auto err = MakeDirs(tmp.Path() + "/a/b/c");
  ::umask(old);
  ASSERT_FALSE(err) << err->Message();
  EXPECT_EQ(ModeOf(tmp.Path() + "/a"), 0755u);
  EXPECT_EQ(ModeOf(tmp.Path() + "/a/b/c"), 0755u);
  EXPECT_FALSE(MakeDirs(tmp.Path() + "/a/b/c/"));  // all there already
}

TEST(MakeDirsTest, AFileInTheWayFails) {
  testsupport::TempDir tmp;
  std::ofstream(tmp.Path() + "/f") << "x";
  // Here "f" is met as a parent, hence ENOTDIR; below it is the last part, hence EEXIST.
  const auto below = MakeDirs(tmp.Path() + "/f/d");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->Message(), "mkdir " + tmp.Path() + "/f/d: Not a directory");
  const auto at = MakeDirs(tmp.Path() + "/f");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->Message(), "mkdir " + tmp.Path() + "/f: File exists");
}

}  // namespace
}  // namespace ovpolicy::platform
