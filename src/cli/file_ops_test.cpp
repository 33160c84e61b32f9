/*
 * Exercises the file helpers on real files in a temporary directory. The helpers return an
 * optional error, so EXPECT_FALSE on a call means it succeeded.
 */
#include "cli/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace ovpolicy::cli::fileops {
namespace {

namespace fs = std::filesystem;

class Dir : public ::testing::Test {
 protected:
  // Uses lstat, so a link would report its own bits and not its target's; a missing path gives 0.
  mode_t Mode(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  testsupport::TempDir tmp_{"file_ops_test-"};
  // Initialised from tmp_, which therefore has to be declared first.
  const std::string dir = tmp_.Path();
};

TEST_F(Dir, WriteWithModeIgnoresTheUmaskAndRefusesLinks) {
  // Under this umask a plain open with 0644 would create the file as 0600, so the check below
  // shows that the mode is set separately.
  const mode_t old = ::umask(077);
  EXPECT_FALSE(WriteWithMode(dir + "/f", "x", 0644));
  ::umask(old);
  EXPECT_EQ(Mode(dir + "/f"), 0644u);
  fs::create_symlink(dir + "/f", dir + "/l");
  const auto err = WriteWithMode(dir + "/l", "y", 0600);
  ASSERT_TRUE(err);
  // The compared length is 5 for "open ", then the directory, then 3 for "/l:", which leaves out
  // the system's reason text.
  EXPECT_EQ(err->Message().substr(0, 5 + dir.size() + 3), "open " + dir + "/l:");
  std::string content;
  EXPECT_FALSE(ReadFile(dir + "/f", content));
  EXPECT_EQ(content, "x");
}

TEST_F(Dir, CreateBesideNeverReusesAFile) {
  std::string a, b;
  auto fa = CreateBeside(fs::path(dir) / "rc", 0600, a);
  // Same process and same name, so the first file still being there pushes this call to the next
  // attempt number.
  auto fb = CreateBeside(fs::path(dir) / "rc", 0600, b);
  ASSERT_TRUE(fa.ok());
  ASSERT_TRUE(fb.ok());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(dir));
  EXPECT_FALSE(FillAndClose(fa.value(), a, "one"));
  EXPECT_FALSE(FillAndClose(fb.value(), b, "two"));
  EXPECT_EQ(Mode(a), 0600u);
  std::string content;
  EXPECT_FALSE(ReadFile(a, content));
  EXPECT_EQ(content, "one");
}

TEST_F(Dir, MkdirAllAndErrors) {
  EXPECT_FALSE(MkdirAll(fs::path(dir) / "a" / "b" / "c"));
  EXPECT_TRUE(IsDir(dir + "/a/b/c"));
  EXPECT_FALSE(MkdirAll(fs::path(dir) / "a" / "b"));  // already there
  EXPECT_TRUE(AppendToFile(dir + "/missing", "x"));   // appending never creates the file
  EXPECT_FALSE(Exists(dir + "/missing"));
  std::string content;
  const auto err = ReadFile(dir + "/a", content);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "open " + dir + "/a: not a regular file (a directory)");
}

}  // namespace
}  // namespace ovpolicy::cli::fileops
