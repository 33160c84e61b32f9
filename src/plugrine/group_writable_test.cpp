/*
 * Checks setGroupWritable on real temporary directories, for the group given both ways and for the
 * messages of its failures.
 */
#include "plugrine/group_writable.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ovpolicy::plugrine {
namespace {

// Returns an empty string when the directory cannot be made.
std::string TempDir() {
  char tmpl[] = "/tmp/ovp-group-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? d : "";
}

mode_t Mode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(GroupWritableTest, NumericAndNamedGroups) {
  // The process's own group is used because an owner without privileges may give a file only to a
  // group it belongs to.
  const gid_t gid = ::getgid();
  const struct group* g = ::getgrgid(gid);
  ASSERT_NE(g, nullptr);
  for (const std::string& group : {std::to_string(gid), std::string(g->gr_name)}) {
    const std::string dir = TempDir();
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_FALSE(setGroupWritable(dir, group, 0770).has_value()) << group;
    EXPECT_EQ(Mode(dir), 0770u) << group;
    ::rmdir(dir.c_str());
  }
}

TEST(GroupWritableTest, UnknownGroupAndMissingPath) {
  const std::string dir = TempDir();
  ::chmod(dir.c_str(), 0700);
  auto err = setGroupWritable(dir, "ovp-no-such-group", 0770);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(),
            "failed to find gid from \"ovp-no-such-group\": group: unknown group ovp-no-such-group");
  EXPECT_EQ(Mode(dir), 0700u);  // nothing changed
  ::rmdir(dir.c_str());
  // A numeric group skips the name lookup, so chown is the first step to meet the missing path.
  err = setGroupWritable("/nonexistent/ovp-dir", std::to_string(::getgid()), 0770);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "chown /nonexistent/ovp-dir: No such file or directory");
}

}  // namespace
}  // namespace ovpolicy::plugrine
