/*
 * Pins how provider contributions turn into ownership tables and how names and patterns are then
 * looked up in them. The claim rule is exercised alone first, then through the resolver, where
 * several contributions compete for labels, resource types and data-source types. Schemas are
 * empty object types throughout, because only the names decide ownership. Lists are often passed
 * out of order on purpose, so that an ordered result shows sorting and not mere input order.
 */
#include "validate/resolved_schemas.h"

#include <gtest/gtest.h>

namespace ovpolicy::validate {
namespace {

value::ValueType Obj() { return value::ValueType::EmptyObject(); }

// Bound and version keep their defaults, so a test that needs two releases of one provider sets
// them on the returned value.
ProviderContribution Contrib(std::string type, std::vector<std::string> names,
                             std::vector<std::string> resources,
                             std::vector<std::string> dataSources = {}) {
  ProviderContribution c;
  c.Type = std::move(type);
  c.LocalNames = std::move(names);
  for (auto& r : resources) c.Resources[r] = Obj();
  for (auto& d : dataSources) c.DataSources[d] = Obj();
  return c;
}

TEST(ClaimTest, ThreeOwnersGiveOneCollisionNamingTheFirstTwo) {
  OwnerMap owners;
  ConflictSet conflicts;
  vyr::Diagnostics diags;
  Claim(owners, conflicts, diags, "resource type", "x_thing", "a");
  Claim(owners, conflicts, diags, "resource type", "x_thing", "a");  // same owner again
  EXPECT_TRUE(diags.empty());
  // "b" is the second owner, so this call adds the one diagnostic and moves the name from the
  // owners to the conflicts. "c" and the returning "a" then find it in conflict: neither adds a
  // diagnostic, and "a" does not get the name back.
  Claim(owners, conflicts, diags, "resource type", "x_thing", "b");
  Claim(owners, conflicts, diags, "resource type", "x_thing", "c");
  Claim(owners, conflicts, diags, "resource type", "x_thing", "a");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Provider schema ownership collision");
  EXPECT_EQ(diags[0]->Detail,
            "resource type \"x_thing\" is offered by both \"a\" and \"b\"; policy ownership is "
            "ambiguous.");
  EXPECT_FALSE(diags[0]->Subject.has_value());
  EXPECT_FALSE(owners.contains("x_thing"));
  EXPECT_TRUE(conflicts.contains("x_thing"));
}

TEST(NewResolvedSchemasTest, VersionsOwnersAndCollisions) {
  auto lower =
      Contrib("example", {"ex", "shared"}, {"example_b", "example_a", "both"}, {"example_d"});
  lower.Bound = Bound::Lower;
  lower.Version = "1.0.0";
  // Same type as `lower`, so the two must merge into one provider with two versions and their
  // repeated local names must collapse.
  auto upper = Contrib("example", {"ex", "shared"}, {"example_a"});
  upper.Bound = Bound::Upper;
  upper.Version = "2.0.0";
  // Sets up four collisions with "example": the label "shared", its own type name used as a label,
  // the resource type "both" and the data source "example_d".
  auto other = Contrib("other", {"shared", "example"}, {"other_x", "both"}, {"example_d"});
  auto rs = NewResolvedSchemas({lower, upper, other});

  const Provider& ex = rs->Providers.at("example");
  ASSERT_EQ(ex.Versions.size(), 2u);
  EXPECT_EQ(ex.Versions[0].Bound, Bound::Lower);
  EXPECT_EQ(ex.Versions[1].Version, "2.0.0");
  EXPECT_EQ(ex.LocalNames, (std::vector<std::string>{"ex", "shared"}));
  // Only the lower release has this type: ownership is the union over a provider's releases, not
  // their intersection.
  EXPECT_EQ(rs->ResourceOwners.at("example_b"), "example");
  EXPECT_FALSE(rs->ResourceOwners.contains("both"));
  EXPECT_FALSE(rs->DataSourceOwners.contains("example_d"));
  EXPECT_FALSE(rs->LabelOwners.contains("shared"));
  EXPECT_FALSE(rs->LabelOwners.contains("example"));  // a local name equal to another's type
  EXPECT_EQ(rs->LabelOwners.at("ex"), "example");
  // "other" was not among the local names passed in; a provider's type counts as a label of its
  // own.
  EXPECT_EQ(rs->LabelOwners.at("other"), "other");

  std::vector<std::string> details;
  // Keeps the text before the semicolon, dropping the ending about ambiguity that follows it.
  for (const auto& d : rs->Diagnostics) details.push_back(d->Detail.substr(0, d->Detail.find(';')));
  // Labels come before resource types and those before data sources. "shared" precedes "example"
  // as in the list given for `other`, so collisions are not sorted by name.
  EXPECT_EQ(details,
            (std::vector<std::string>{
                "provider label \"shared\" is offered by both \"example\" and \"other\"",
                "provider label \"example\" is offered by both \"example\" and \"other\"",
                "resource type \"both\" is offered by both \"example\" and \"other\"",
                "data source type \"example_d\" is offered by both \"example\" and \"other\"",
            }));
  EXPECT_EQ(BoundString(Bound::Lower), "lower");
  EXPECT_EQ(BoundString(Bound::Upper), "upper");
  EXPECT_EQ(BoundString(Bound::Unknown), "unknown");
  // The enum has a fixed underlying type, so 7 is a valid value without an enumerator and must
  // take the fallback.
  EXPECT_EQ(BoundString(static_cast<Bound>(7)), "unknown");
}

TEST(NewResolvedSchemasTest, ResourceTypesMatching) {
  auto rs = NewResolvedSchemas({Contrib("example", {}, {"example_c", "example_a", "other_b"})});
  EXPECT_EQ(rs->ResourceTypesMatching("example_*"),
            (std::vector<std::string>{"example_a", "example_c"}));
  EXPECT_EQ(rs->ResourceTypesMatching("*"),
            (std::vector<std::string>{"example_a", "example_c", "other_b"}));
  EXPECT_EQ(rs->ResourceTypesMatching("example_a"), std::vector<std::string>{"example_a"});
  EXPECT_TRUE(rs->ResourceTypesMatching("example_z").empty());
  EXPECT_TRUE(rs->ResourceTypesMatching("x*").empty());
}

TEST(NewResolvedSchemasTest, ProvidersMatchingLabel) {
  // Providers and labels are both given in descending order, so the ascending results below come
  // from the lookup.
  auto rs = NewResolvedSchemas({Contrib("zeta", {"zb", "za"}, {}), Contrib("alpha", {"al"}, {})});
  auto m = rs->ProvidersMatchingLabel("z*");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Label, "za");  // the smaller of the provider's two labels
  EXPECT_EQ(m[0].Provider->Type, "zeta");
  auto all = rs->ProvidersMatchingLabel("*");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Provider->Type, "alpha");
  EXPECT_EQ(all[0].Label, "al");
  EXPECT_EQ(all[1].Label, "za");
  EXPECT_EQ(rs->ProvidersMatchingLabel("zb").at(0).Label, "zb");
  // Without a star the text is a whole label, not a prefix, so "z" finds neither "za" nor "zb".
  EXPECT_TRUE(rs->ProvidersMatchingLabel("z").empty());
  EXPECT_TRUE(ProvidersMatchingLabel(nullptr, "*").empty());
}

}  // namespace
}  // namespace ovpolicy::validate
