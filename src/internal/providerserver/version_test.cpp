/*
 * Runs the version choice over a table of offers, forced versions and expected results.
 */
#include "internal/providerserver/version.h"

#include <gtest/gtest.h>

namespace ovpolicy::internal::providerserver {
namespace {

TEST(ChooseVersion, HighestProviderVersionOfferedOrTheForcedOne) {
  struct Case {
    const char* offered;
    std::optional<int> forced;
    std::optional<int> want;
  };
  // In "5x,6 ,," the "x" and the space after 6 spoil both numbers, and the empty items count for
  // nothing. A forced 4 is returned unchecked.
  const Case cases[] = {
      {"5,6", std::nullopt, 6},
      {"6,5", std::nullopt, 6},
      {"5", std::nullopt, 5},
      {"4,5,7", std::nullopt, 5},
      {"", std::nullopt, std::nullopt},
      {"4", std::nullopt, std::nullopt},
      {"5x,6 ,,", std::nullopt, std::nullopt},
      {"5,6", 4, 4},
      {"", 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseVersion(c.offered, c.forced), c.want) << "offered \"" << c.offered << "\"";
  }
}

}  // namespace
}  // namespace ovpolicy::internal::providerserver
