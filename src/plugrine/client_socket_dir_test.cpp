/*
 * Runs SetGroupWritable against real directories and compares the resulting group and mode, or the
 * exact error text.
 */
#include "plugrine/client_socket_dir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "testsupport/temp_dir.h"

namespace ovpolicy::plugrine {
namespace {

TEST(SetGroupWritable, ByIdByNameAndUnknown) {
  // The process's own group is used because an owner may give a directory to it without
  // privileges.
  const gid_t own = getgid();
  const group* g = getgrgid(own);
  ASSERT_NE(g, nullptr);
  struct Row {
    std::string group;
    std::string error;  // empty: succeeds
  };
  const Row rows[] = {
      {std::to_string(own), ""},
      {g->gr_name, ""},
      {"ovpolicy-no-such-group",
       "failed to find gid from \"ovpolicy-no-such-group\": group: unknown group "
       "ovpolicy-no-such-group"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.group);
    // A new directory for each row, so a mode set by one row cannot satisfy the next.
    const testsupport::TempDir dir("plugrine-group-");
    auto err = SetGroupWritable(dir.Path(), r.group, 0770);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path().c_str(), &st), 0);
    if (r.error.empty()) {
      // The message is streamed only if the check fails, and then err holds a value.
      EXPECT_EQ(err, std::nullopt) << err->Message();
      EXPECT_EQ(st.st_mode & 07777, 0770u);
      EXPECT_EQ(st.st_gid, own);
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->Message(), r.error);
      EXPECT_EQ(st.st_mode & 07777, 0700u);  // left as it was made
    }
  }
}

TEST(SetGroupWritable, MissingDirectoryNamesTheChown) {
  // A numeric group needs no lookup, so the first step to fail is the chown.
  auto err = SetGroupWritable("/tmp/ovpolicy-no-such-dir/x", std::to_string(getgid()), 0770);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "chown /tmp/ovpolicy-no-such-dir/x: No such file or directory");
}

}  // namespace
}  // namespace ovpolicy::plugrine
