/*
 * Checks how version constraint strings become lower and upper bounds, and when a comma-separated
 * list of them can match no version. The tables start from the answer for a whole constraint and
 * go down to its pieces: the upper end of a "~>" term, the bounds of one term, and the choice
 * between two bounds. The last test runs the check over a policy file built in memory and reads
 * the diagnostic it gives.
 */
#include "policy/configs/version_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ovpolicy::policy::configs {
namespace {

// A term that yields no bound never makes a constraint disjoint, so ">= nonsense, < 1.0" is false.
// When two bounds meet at one version, both must be inclusive to overlap.
TEST(ConstraintsDisjointTest, Table) {
  const struct {
    std::string_view constraint;
    bool disjoint;
  } cases[] = {
      {">= 2.0, < 1.5", true},
      {">= 1.0, <= 1.0", false},  // both bounds inclusive at 1.0
      {">= 1.0, < 1.0", true},
      {"> 1.0, <= 1.0", true},
      {"~> 1.2, >= 2.0", true},  // ~> 1.2 ends below 2.0, exclusive
      {"~> 1.2.0, ~> 1.3.0", true},
      {"~> 1.2.0, >= 1.2.5", false},
      {"1.0, 2.0", true},
      {"= 1.0, 1.0", false},
      {"1.0, != 1.0", false},  // "!=" gives no bound
      {">= 1.0, <= 1.0, != 1.0", false},
      {"~> 1, >= 2.0", false},  // a one-piece "~>" has no upper bound
      {"> 1.0", false},
      {">= 1.0, > 2.0, >= 3", false},
      {">= 2.0.0-beta1, < 2.0.0", false},  // a pre-release sorts below its release
      {">= 2.0.0, < 2.0.0-beta1", true},
      {"~> 1.2.3+build, < 1.0", true},    // lower bound 1.2.3 only
      {"~> 1.2.3+build, >= 9.0", false},  // no upper bound from "~>"
      {">= nonsense, < 1.0", false},
      {"", false},
      {" , ,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConstraintsDisjoint(c.constraint), c.disjoint) << c.constraint;
  }
}

TEST(TildeUpperTest, Table) {
  const struct {
    std::string_view in;
    std::string_view want;  // empty: fails
  } cases[] = {
      {"1.2.3", "1.3.0"},      {"1.2", "2.0.0"},     {"1.2.3.4", "1.2.4.0"},
      {"1.2.3-beta", "1.3.0"}, {" 1 . 2 ", "2.0.0"}, {"1", ""},
      {"1.2.3+build", ""},     {"1.x", ""},          {"", ""},
  };
  for (const auto& c : cases) {
    auto up = TildeUpper(c.in);
    if (c.want.empty()) {
      EXPECT_FALSE(up.has_value()) << c.in;
    } else {
      ASSERT_TRUE(up.has_value()) << c.in;
      EXPECT_EQ(up->String(), c.want) << c.in;
    }
  }
}

TEST(BoundsForTermTest, OperatorsInOrder) {
  // With no space after the operator, ">=" must still be matched whole; read as ">" it would lose
  // the inclusive flag.
  auto b = BoundsForTerm(">=1.0");
  ASSERT_TRUE(b.Ok);
  ASSERT_TRUE(b.Lower.has_value());
  EXPECT_TRUE(b.Lower->Inclusive);
  EXPECT_FALSE(b.Upper.has_value());

  b = BoundsForTerm("< 2");
  ASSERT_TRUE(b.Ok && b.Upper && !b.Lower);
  EXPECT_FALSE(b.Upper->Inclusive);

  b = BoundsForTerm("~> 1.4");
  ASSERT_TRUE(b.Ok && b.Lower && b.Upper);
  EXPECT_EQ(b.Upper->V.String(), "2.0.0");
  EXPECT_FALSE(b.Upper->Inclusive);

  EXPECT_FALSE(BoundsForTerm("!= 1.0").Ok);
  EXPECT_FALSE(BoundsForTerm("").Ok);
  EXPECT_FALSE(BoundsForTerm(">= x").Ok);
}

TEST(TighterBoundTest, ExclusiveWinsOnEqualVersions) {
  auto v = [](std::string_view s) { return versioning::NewVersion(s).value(); };
  const VersionBound incl{v("1.0"), true}, excl{v("1.0"), false};
  // The last argument picks the side: true keeps the greater of two lower bounds, false the lesser
  // of two upper bounds.
  EXPECT_FALSE(TighterBound(incl, excl, true).Inclusive);
  EXPECT_FALSE(TighterBound(excl, incl, false).Inclusive);
  EXPECT_EQ(
      TighterBound(VersionBound{v("1.0"), true}, VersionBound{v("2.0"), true}, true).V.String(),
      "2.0.0");
  EXPECT_EQ(
      TighterBound(VersionBound{v("1.0"), true}, VersionBound{v("2.0"), true}, false).V.String(),
      "1.0.0");
  EXPECT_EQ(TighterBound(std::nullopt, excl, true).V.String(), "1.0.0");
}

TEST(ValidateRequiredProviderConstraintsTest, ContributionWithoutFileIsTextOnly) {
  auto set = std::make_shared<PolicyFile>();
  RequiredProvider p;
  p.Source = "merrowin/avo";
  p.Version = ">= 2.0, < 1.0";  // no Constraints: one contribution of Version and Range
  set->Policy.RequiredProviders.emplace();
  set->Policy.RequiredProviders->emplace("avo", p);
  auto diags = ValidateRequiredProviderConstraints({{"dir", set}});
  ASSERT_EQ(diags.size(), 1u);
  // The newline right after the constraint proves that no file location follows it.
  EXPECT_NE(diags[0]->Detail.find("\n  - >= 2.0, < 1.0\n"), std::string::npos) << diags[0]->Detail;
  EXPECT_FALSE(diags[0]->Subject.has_value());
}

}  // namespace
}  // namespace ovpolicy::policy::configs
