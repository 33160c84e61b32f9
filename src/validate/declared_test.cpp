/*
 * Checks which policies count as covered and in what order the errors come back. Policies builds
 * an in-memory policy file from pairs of type and line, ProvidersDeclared runs over sets of such
 * files, and Lines flattens the diagnostics to text for comparison. The first test has no schemas
 * at all; the second resolves one provider with a type, a local name and a single resource, then
 * also calls ResourceProviderResolvable directly.
 */
#include "validate/declared.h"

#include <gtest/gtest.h>

namespace ovpolicy::validate {
namespace {

using policy::configs::PolicyFile;

vyr::Range At(const std::string& file, int line) {
  return vyr::Range{file, vyr::Pos{line, 1, line * 10}, vyr::Pos{line, 9, line * 10 + 8}};
}

std::shared_ptr<const PolicyFile> Policies(std::vector<std::pair<std::string, int>> resources,
                                           std::vector<std::pair<std::string, int>> providers,
                                           const std::string& file) {
  namespace addrs = policy::configs::addrs;
  // The addresses of all policies in the file are made absolute against this one shared record.
  auto record = std::make_shared<const policy::runtime::framework::File>(
      policy::runtime::framework::File{file, file, nullptr, {}, "", "."});
  auto f = std::make_shared<PolicyFile>();
  for (auto& [t, line] : resources) {
    f->ResourcePolicies.emplace(std::make_shared<const addrs::AbsoluteResourcePolicy>(
                                    addrs::ResourcePolicy{t, "p"}.Absolute(record)),
                                At(file, line));
  }
  for (auto& [t, line] : providers) {
    f->ProviderPolicies.emplace(std::make_shared<const addrs::AbsoluteProviderPolicy>(
                                    addrs::ProviderPolicy{t, "p"}.Absolute(record)),
                                At(file, line));
  }
  f->ModulePolicies.emplace(std::make_shared<const addrs::AbsoluteModulePolicy>(
                                addrs::ModulePolicy{"./mod", "m"}.Absolute(record)),
                            At(file, 99));
  return f;
}

std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Subject->String() + " " + d->Summary + ": " + d->Detail);
    // The severity is not part of the returned text, so it is checked here for each diagnostic.
    EXPECT_EQ(d->Severity, vyr::DiagError);
  }
  return out;
}

TEST(ProvidersDeclaredTest, NoSchemasEveryResourceAndProviderPolicyFailsInPositionOrder) {
  PolicySets sets{{"/a", Policies({{"example_thing", 10}, {"*", 9}}, {{"example", 2}}, "a.policy")},
                  {"/b", Policies({}, {{"ex*", 1}}, "0.policy")}};
  EXPECT_EQ(Lines(ProvidersDeclared(sets, nullptr)),
            (std::vector<std::string>{
                "0.policy:1,1-9 Wildcard provider policy matches no providers: Provider policy "
                "pattern \"ex*\" matches no declared provider schemas.",
                "a.policy:2,1-9 No provider schema for policy: No provider schema is available for "
                "provider \"example\". Declare its provider in a required_providers block so the "
                "policy can be schema-validated.",
                "a.policy:9,1-9 Wildcard policy matches no resource types: Resource policy pattern "
                "\"*\" matches no known resource types in the acquired provider schemas.",
                "a.policy:10,1-9 No provider schema for policy: No provider schema is available "
                "for resource type \"example_thing\". Declare its provider in a required_providers "
                "block so the policy can be schema-validated.",
            }));
}

// The provider is reachable by its type "example" and by its local name "ex", but it owns only
// example_thing. That separates coverage by owned type from coverage by prefix.
TEST(ProvidersDeclaredTest, CoveredByOwnerOrPrefix) {
  ProviderContribution c;
  c.Type = "example";
  c.LocalNames = {"ex"};
  c.Resources["example_thing"] = value::ValueType::EmptyObject();
  auto rs = NewResolvedSchemas({c});
  PolicySets sets{{"/a", Policies({{"example_thing", 1},
                                   {"example_typo", 2},
                                   {"ex_other", 3},
                                   {"example_*", 4},
                                   {"ex_*", 5},
                                   {"nope_*", 6},
                                   {"nope_thing", 7}},
                                  {{"ex", 8}, {"e*", 9}, {"nope", 10}}, "a.policy")}};
  auto lines = Lines(ProvidersDeclared(sets, rs.get()));
  // A pattern must match an owned type itself; a known prefix covers only exact types here.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("a.policy:5,1-9 Wildcard policy matches no resource types"),
            std::string::npos);
  EXPECT_NE(lines[1].find("a.policy:6,1-9 Wildcard policy matches no resource types"),
            std::string::npos);
  EXPECT_NE(lines[2].find("a.policy:7,1-9 No provider schema for policy"), std::string::npos);
  EXPECT_NE(lines[3].find("provider \"nope\""), std::string::npos);

  EXPECT_TRUE(ResourceProviderResolvable(rs.get(), "example_typo"));
  EXPECT_TRUE(ResourceProviderResolvable(rs.get(), "ex_*"));  // prefix "ex" is a label
  // A leading underscore gives no shorter prefix, so the whole "_example" is looked up as a label
  // and is not found.
  EXPECT_FALSE(ResourceProviderResolvable(rs.get(), "_example"));
  EXPECT_FALSE(ResourceProviderResolvable(nullptr, "example_thing"));
}

}  // namespace
}  // namespace ovpolicy::validate
