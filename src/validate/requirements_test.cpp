/*
 * Tests the merging of provider requirements and the advice on version constraints. Small builders
 * create policy sets in memory with made-up ranges, so a test can tell from the file or line which
 * declaration won. The merge tests rely on the sort order of the entries, and the table tests
 * check the advice text and the bounds on plain strings.
 */
#include "validate/requirements.h"

#include <gtest/gtest.h>

namespace ovpolicy::validate {
namespace {

using policy::configs::PolicyFile;
using policy::configs::RequiredProvider;

vyr::Range At(const std::string& file, int line) {
  return vyr::Range{file, vyr::Pos{line, 3, line * 10}, vyr::Pos{line, 20, line * 10 + 17}};
}

// A policy set keyed by `dir` whose required_providers are `decls` (key to declaration).
std::pair<std::string, std::shared_ptr<const PolicyFile>> Set(
    const std::string& dir, std::vector<std::pair<std::string, RequiredProvider>> decls) {
  auto f = std::make_shared<PolicyFile>();
  // The optional has to be filled before declarations are added, since a set without it is skipped
  // by the merge.
  f->Policy.RequiredProviders.emplace();
  for (auto& [k, d] : decls) f->Policy.RequiredProviders->emplace(k, std::move(d));
  return {dir, f};
}

// Leaving `names` empty makes the merge use the declaration's key as the only local name.
RequiredProvider Req(std::string source, std::string version, vyr::Range rng,
                     std::vector<std::string> names = {}) {
  RequiredProvider r;
  r.Source = std::move(source);
  r.Version = std::move(version);
  r.Range = std::move(rng);
  r.LocalNames = std::move(names);
  return r;
}

// The constraint from /p/b is expected first although /p/a comes first in the map, because the
// version is compared before the file. The merged range therefore comes from /p/b as well.
TEST(MergeRequiredProvidersTest, TwoSetsJoinConstraintsInSortOrder) {
  PolicySets sets{
      Set("/p/a", {{"example", Req("acme/example", "~> 1.0", At("/p/a/x.policy", 2))}}),
      Set("/p/b", {{"example", Req("acme/example", " >= 1.2 ", At("/p/b/x.policy", 4))}})};
  auto res = MergeRequiredProviders(sets);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  ASSERT_EQ(res.Providers.size(), 1u);
  const auto& p = res.Providers[0];
  EXPECT_EQ(p.Version, ">= 1.2, ~> 1.0");  // ">" sorts before "~"
  EXPECT_EQ(p.Names, std::vector<std::string>{"example"});
  EXPECT_EQ(p.Rng.Filename.Str(), "/p/b/x.policy");
  auto warnings = RequiredProviderWarnings(res.Providers);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]->Severity, vyr::DiagWarning);
  EXPECT_EQ(warnings[0]->Summary, "Loosely-bounded provider version");
  // The joined text is quoted in the advice, which shows that the warning is about the merged
  // constraint and not about one declaration.
  EXPECT_NE(warnings[0]->Detail.find("uses a \">= 1.2, ~> 1.0\" constraint"), std::string::npos)
      << warnings[0]->Detail;
}

// One declaration with three names becomes three entries, of which only "one" carries the
// constraint. It must show up once in the merged version, and as it is bounded on both sides there
// is no warning.
TEST(MergeRequiredProvidersTest, ThreeLocalNamesGiveConstraintOnce) {
  PolicySets sets{Set("/p/a", {{"one", Req("acme/example", ">= 1.0, < 2.0", At("/p/a/x.policy", 2),
                                           {"one", "three", "two"})}})};
  auto res = MergeRequiredProviders(sets);
  ASSERT_EQ(res.Providers.size(), 1u);
  EXPECT_EQ(res.Providers[0].Version, ">= 1.0, < 2.0");
  EXPECT_EQ(res.Providers[0].Names, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_TRUE(RequiredProviderWarnings(res.Providers).empty());
}

// The long and the short form normalize to the same address, so one provider is left.
// "acme/example" sorts before the form with the host, so its source text and range are kept even
// though it is declared in the second set.
TEST(MergeRequiredProvidersTest, TwoSourceFormsMergeFirstSortedSourceWins) {
  std::string full = "registry.orvane.io/acme/example";
  PolicySets sets{Set("/p/a", {{"example", Req(full, "", At("/p/a/x.policy", 7))}}),
                  Set("/p/b", {{"example", Req("acme/example", "", At("/p/b/x.policy", 1))}})};
  auto res = MergeRequiredProviders(sets);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  ASSERT_EQ(res.Providers.size(), 1u) << res.Providers[0].Addr.String();
  EXPECT_EQ(res.Providers[0].Source, "acme/example");
  EXPECT_EQ(res.Providers[0].Rng.Filename.Str(), "/p/b/x.policy");
}

// "acme/in valid" is refused for its source, while the two valid sources share the type "example"
// and differ in address. Source errors are added during the merge and ambiguity errors after it,
// which fixes the order of the two diagnostics.
TEST(MergeRequiredProvidersTest, InvalidSourceAndAmbiguousType) {
  PolicySets sets{Set("/p/a", {{"example", Req("acme/example", "", At("/p/a/x.policy", 1))},
                               {"bad", Req("acme/in valid", "", At("/p/a/x.policy", 2))}}),
                  Set("/p/b", {{"example", Req("other/example", "", At("/p/b/x.policy", 3))}})};
  auto res = MergeRequiredProviders(sets);
  ASSERT_EQ(res.Diags.size(), 2u) << res.Diags.Error();
  EXPECT_EQ(res.Diags[0]->Summary, "Invalid provider source");
  EXPECT_EQ(
      res.Diags[0]->Detail.rfind("Provider \"bad\" has an invalid source \"acme/in valid\": ", 0),
      0u)
      << res.Diags[0]->Detail;
  EXPECT_EQ(res.Diags[0]->Subject->Start.Line, 2);
  EXPECT_EQ(res.Diags[1]->Summary, "Ambiguous provider type in required_providers");
  std::string a = res.Providers[0].Addr.String(), b = res.Providers[1].Addr.String();
  // Shows that the providers come out in address order, which the expected list in the message
  // below relies on.
  ASSERT_LT(a, b);
  EXPECT_NE(res.Diags[1]->Detail.find("(" + a + ", " + b + ")"), std::string::npos)
      << res.Diags[1]->Detail;
  EXPECT_EQ(res.Diags[1]->Subject->Start.Line, 1);  // the address that sorts first
  // The ambiguity is an error, but both providers stay in the result.
  EXPECT_EQ(res.Providers.size(), 2u);
}

TEST(VersionConstraintAdviceTest, Table) {
  // This text must appear in each non-empty advice, whichever case produced it.
  const std::string ex = "e.g. version = \">= 6.0.0, < 7.0.0\"";
  // `startsWith` is only a prefix, long enough to tell which branch answered. The row ">= 1.0, ~>
  // 1.2" shows that "~>" is found behind another part, and ">1.0,<=2.0" that spaces are not
  // needed.
  struct Case {
    const char* constraint;
    const char* startsWith;  // empty: no advice
  } cases[] = {
      {"", "Provider \"example\" has no version constraint. Specify a bounded range, "},
      {"  ", "Provider \"example\" has no version constraint."},
      {"~> 1.2", "Provider \"example\" uses a \"~> 1.2\" constraint. Prefer an explicit"},
      {">= 1.0, ~> 1.2", "Provider \"example\" uses a \">= 1.0, ~> 1.2\" constraint."},
      {">= 1.0",
       "Provider \"example\" version \">= 1.0\" should bound both a minimum and a maximum"},
      {"< 2.0", "Provider \"example\" version \"< 2.0\" should bound both"},
      {"!= 1.5", "Provider \"example\" version \"!= 1.5\" should bound both"},
      {">= 1.0, < 2.0", ""},
      {"= 1.0.0", ""},
      {"1.0.0", ""},
      {">1.0,<=2.0", ""},
  };
  for (const auto& c : cases) {
    std::string advice = VersionConstraintAdvice("example", c.constraint);
    if (*c.startsWith == 0) {
      EXPECT_EQ(advice, "") << c.constraint;
    } else {
      // Calling rfind with position 0 can match only at the start, so a result of 0 means the
      // advice has this prefix.
      EXPECT_EQ(advice.rfind(c.startsWith, 0), 0u) << c.constraint << ": " << advice;
      EXPECT_NE(advice.find(ex), std::string::npos) << advice;
    }
  }
  // One message is compared in full, since the table checks only its beginning and the example.
  EXPECT_EQ(VersionConstraintAdvice("example", ">= 1.0"),
            "Provider \"example\" version \">= 1.0\" should bound both a minimum and a maximum "
            "version, e.g. version = \">= 6.0.0, < 7.0.0\".");
}

// The first row mixes a lower bound, a blank part and an exclusion, and only the first of them
// counts. A bare version bounds both sides, and an empty constraint bounds neither.
TEST(ConstraintBoundsTest, Parts) {
  EXPECT_EQ(ConstraintBounds(">= 1, , !=2"), std::make_pair(true, false));
  EXPECT_EQ(ConstraintBounds("<= 1"), std::make_pair(false, true));
  EXPECT_EQ(ConstraintBounds("2.0"), std::make_pair(true, true));
  EXPECT_EQ(ConstraintBounds(""), std::make_pair(false, false));
}

}  // namespace
}  // namespace ovpolicy::validate
