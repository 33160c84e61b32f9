/*
 * Runs a single table of pattern, name and expected answer through MatchesPattern, with stars at
 * the ends, in the middle and doubled, and with plain literals.
 */
#include "policy/utils/pattern.h"

#include <gtest/gtest.h>

namespace ovpolicy::policy::utils {
namespace {

struct Case {
  std::string_view pattern, name;
  bool want;
};

TEST(MatchesPatternTest, Table) {
  // An empty name matches only when every literal part is empty, as in "**". The empty pattern has
  // no star, so it is compared as a literal and matches the empty name alone.
  const Case cases[] = {
      {"*", "", true},
      {"*", "avo_instance", true},
      {"x*", "xyz", true},
      {"x*", "x", true},
      {"x*", "yx", false},
      {"*z", "xyz", true},
      {"*z", "zy", false},
      {"ab*bc", "abc", false},  // prefix and suffix may not share the "b"
      {"ab*bc", "abbc", true},
      {"a*b*c", "axbyc", true},
      {"a*b*c", "axcyb", false},
      {"**", "", true},
      {"**", "anything", true},
      {"*b*", "abc", true},
      {"*b*b*", "abc", false},  // middle parts are consumed in order
      {"*b*b*", "abcb", true},
      {"avo_instance", "avo_instance", true},
      {"avo_instance", "AWS_instance", false},
      {"avo_*", "AWS_s3", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.want)
        << "pattern " << c.pattern << " name " << c.name;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::utils
