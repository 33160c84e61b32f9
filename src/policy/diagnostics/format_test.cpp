/*
 * Checks `Sprintf` against exact output strings, covering well-formed verbs as well as the error
 * texts written into the result.
 */
#include "policy/diagnostics/format.h"

#include <gtest/gtest.h>

#include <string>

#include "vyr/range.h"

namespace ovpolicy::policy::diagnostics {
namespace {

TEST(SprintfTest, Verbs) {
  const vyr::Range r{"f.vyr", {1, 2, 1}, {1, 5, 4}};
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {Sprintf("plain"), "plain"},
      {Sprintf("%s and %v", "a", std::string("b")), "a and b"},
      {Sprintf("%q", "line\n\"x\""), "\"line\\n\\\"x\\\"\""},
      {Sprintf("%d items, %v left, %s", 3, std::uint64_t{4}, -5), "3 items, 4 left, -5"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("at %s", r), "at f.vyr:1,2-5"},
      {Sprintf("%v", true), "true"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%q", 5), "%!q(int=5)"},
      {Sprintf("%s and %s", "a"), "a and %!s(MISSING)"},
      {Sprintf("%s", "a", 2), "a%!(EXTRA int=2)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics
