/*
 * Pins down how provider sources are normalised, compared and keyed, and how constraint texts
 * join. It then checks the two places that build on this for a whole set: merging
 * required_providers entries and looking up the set's record. Expected addresses are built from
 * the default registry host at run time, so the tests do not depend on its name.
 */
#include "policy/configs/provider_source.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "policy/configs/policy_parser.h"

namespace ovpolicy::policy::configs {
namespace {

const std::string kHost = ovaddr::DefaultProviderRegistryHost().ForDisplay();

TEST(NormalizeProviderSourceTest, BareTypeGetsTheDefaultNamespaceAndHost) {
  // The bad sources cover too many parts, empty text and an underscore in the type; "Acme/Cloud"
  // shows that the parsed address is in lower case.
  const struct {
    std::string source;
    std::string want;  // empty: an error
  } cases[] = {
      {"avo", kHost + "/merrowin/avo"},
      {"merrowin/avo", kHost + "/merrowin/avo"},
      {kHost + "/merrowin/avo", kHost + "/merrowin/avo"},
      {"Acme/Cloud", kHost + "/acme/cloud"},
      {"example.com/acme/cloud", "example.com/acme/cloud"},
      {"a/b/c/d", ""},
      {"", ""},
      {"acme/bad_name", ""},
  };
  for (const auto& c : cases) {
    auto p = NormalizeProviderSource(c.source);
    if (c.want.empty()) {
      EXPECT_FALSE(p.ok()) << c.source;
    } else {
      // ASSERT rather than EXPECT, because the next line calls value(), which needs a successful
      // result.
      ASSERT_TRUE(p.ok()) << c.source << ": " << p.error().Error();
      EXPECT_EQ(p.value().String(), c.want) << c.source;
    }
  }
}

TEST(SameProviderSourceTest, NormalisedOrExactText) {
  EXPECT_TRUE(SameProviderSource("avo", "merrowin/avo"));
  EXPECT_TRUE(SameProviderSource("merrowin/avo", kHost + "/merrowin/avo"));
  EXPECT_FALSE(SameProviderSource("avo", "other/avo"));
  EXPECT_TRUE(SameProviderSource("a/b/c/d", "a/b/c/d"));  // both bad: the texts
  EXPECT_FALSE(SameProviderSource("a/b/c/d", "A/b/c/d"));
  EXPECT_FALSE(SameProviderSource("a/b/c/d", "avo"));
}

TEST(ProviderSourceKeyTest, HostAlwaysPresent) {
  EXPECT_EQ(ProviderSourceKey("avo"), kHost + "/merrowin/avo");
  EXPECT_EQ(ProviderSourceKey("other/avo"), kHost + "/other/avo");
  EXPECT_EQ(ProviderSourceKey("a/b/c/d"), "a/b/c/d");
}

TEST(IntersectVersionConstraintsTest, Table) {
  // Joining is purely textual: equal constraints are repeated, not folded, and a blank side
  // vanishes without leaving a comma.
  const struct {
    std::string_view a, b, want;
  } cases[] = {
      {"", ">= 1.0", ">= 1.0"},
      {"  ", ">= 1.0", ">= 1.0"},
      {">= 1.0", "", ">= 1.0"},
      {">= 1.0", " \t", ">= 1.0"},
      {">= 1.0", "< 2.0", ">= 1.0, < 2.0"},
      {">= 1.0", ">= 1.0", ">= 1.0, >= 1.0"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntersectVersionConstraints(c.a, c.b), c.want) << c.a << " | " << c.b;
  }
}

RequiredProvider Entry(std::string name, std::string source, std::string version) {
  RequiredProvider p;
  p.Source = std::move(source);
  // Copied here because the same text is moved into Constraints below.
  p.Version = version;
  p.LocalNames = {name};
  p.Constraints = {{std::move(version), {}}};
  return p;
}

TEST(MergeRequiredProvidersIntoTest, SameProviderJoinsAndOtherNamespaceMovesToItsKey) {
  RequiredProviders dst{{"avo", Entry("avo", "merrowin/avo", ">= 5.0")}};
  RequiredProviders src{{"zz", Entry("zz", "avo", "< 6.0")},
                        {"avo", Entry("avo", "other/avo", "1.0")},
                        {"b", Entry("b", "avo", "")}};
  // The map hands over avo, b, zz whatever the order they are written in. "avo" is a different
  // provider under a taken name and moves to its address; b adds only an empty constraint; zz adds
  // "< 6.0".
  MergeRequiredProvidersInto(dst, src);
  ASSERT_EQ(dst.size(), 2u);
  const RequiredProvider& avo = dst.at("avo");
  EXPECT_EQ(avo.Source, "merrowin/avo");
  EXPECT_EQ(avo.Version, ">= 5.0, < 6.0");
  EXPECT_EQ(avo.LocalNames, (std::vector<std::string>{"avo", "b", "zz"}));
  ASSERT_EQ(avo.Constraints.size(), 3u);  // b (byte order first) with "", then zz
  EXPECT_EQ(avo.Constraints[1].Version, "");
  EXPECT_EQ(avo.Constraints[2].Version, "< 6.0");
  const RequiredProvider& other = dst.at(kHost + "/other/avo");
  EXPECT_EQ(other.Source, "other/avo");
  EXPECT_EQ(other.LocalNames, (std::vector<std::string>{"avo"}));
}

TEST(PolicyFilesGetTest, OneRecordPerSetWithTheFirstFilesLevel) {
  PolicyFiles files;
  framework::File a{
      "s/a.policy.vyr", "a.policy.vyr", nullptr, types::EnforcementLevel::Advisory, "", "s"};
  framework::File b{"s/b.policy.vyr", "b.policy.vyr", nullptr, std::nullopt, "", "s"};
  framework::File c{"t/c.policy.vyr", "c.policy.vyr", nullptr, std::nullopt, "", "t"};
  // The first lookup makes the record for set "s" and fixes its level as Advisory; file b, which
  // has no level, must get the same record and leave the level alone.
  PolicyFile& first = files.Get(a);
  first.Inputs.emplace("x", vyr::Range{});
  EXPECT_EQ(&files.Get(b), &first);
  EXPECT_EQ(first.Policy.EnforcementLevel, types::EnforcementLevel::Advisory);
  // Set "t" has no level of its own and falls back to Mandatory. The repeated lookups of c must
  // not add records, as the final count of two shows.
  EXPECT_EQ(files.Get(c).Policy.EnforcementLevel, types::EnforcementLevel::Mandatory);
  EXPECT_FALSE(files.Get(c).Policy.Plugins.has_value());
  EXPECT_FALSE(files.Get(c).Policy.RequiredProviders.has_value());
  EXPECT_EQ(files.Files.size(), 2u);
}

}  // namespace
}  // namespace ovpolicy::policy::configs
