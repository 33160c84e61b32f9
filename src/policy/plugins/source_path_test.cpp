/*
 * Compares JoinSourcePath with a table of expected texts; none of the paths has to exist on disk.
 */
#include "policy/plugins/source_path.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::policy::plugins {
namespace {

TEST(JoinSourcePathTest, JoinsAsTextAndCleans) {
  struct Case {
    std::string dir, source, want;
  };
  // Rows with "./" in the result are those left with a single element, as "." and "x" are.
  // "policies" with ".." leaves no element and gives ".", and a colon is an ordinary character.
  const Case cases[] = {
      {"policies", "plugins/p", "policies/plugins/p"},
      {"/p", "/usr/bin/x", "/p/usr/bin/x"},  // an absolute source stays below the directory
      {"policies", "../bin/p", "bin/p"},
      {"policies", "../../bin/p", "../bin/p"},
      {"/p", "../../../x", "/x"},  // never above the root
      {"policies/./sub/", "./p", "policies/sub/p"},
      {"policies//sub", "p//q", "policies/sub/p/q"},
      {"", "p", "./p"},
      {"", "bin/p", "bin/p"},
      {"", "/usr/bin/p", "/usr/bin/p"},
      {".", "x", "./x"},
      {"policies", "..", "."},
      {"a:b", "p", "a:b/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinSourcePath(c.dir, c.source), c.want) << c.dir << " + " << c.source;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
