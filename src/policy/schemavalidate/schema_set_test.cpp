/*
 * Exercises `NewSchemaSet` with two providers that build a set and with one that is refused. The
 * first test reads the set back through its owner lookups after altering the input, so it covers
 * both the indexing and the copying.
 */
#include "policy/schemavalidate/schema_set.h"

#include <gtest/gtest.h>

#include "policy/schemavalidate/find_testing.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;

TEST(SchemaSetTest, OwnsCopiesAndFindsOwners) {
  std::vector<ProviderSchema> input(2);
  input[0].Type = "a";
  // The second entry repeats the provider's own type, which must be folded into one label and not
  // reported as a collision.
  input[0].LocalNames = {"aa", "a"};
  input[0].Config = value::ValueType::EmptyObject();
  input[0].Resources["r"] = Type(R"(["object",{"x":"string"}])");
  input[1].Type = "b";
  input[1].Config = Type(R"(["object",{"k":"number"}])");
  input[1].DataSources["d"] = value::ValueType::EmptyObject();
  NewSchemaSetResult res = NewSchemaSet(input);
  ASSERT_TRUE(res.Set) << res.Diags.Error();
  EXPECT_TRUE(res.Diags.empty());

  // Changing the caller's schemas afterwards changes nothing in the set.
  input[0].Resources.clear();
  input[0].LocalNames.clear();
  input[1].Type = "changed";

  const SchemaSet& set = *res.Set;
  ASSERT_NE(set.ResourceOwner("r"), nullptr);
  EXPECT_EQ(set.ResourceOwner("r")->Type, "a");
  EXPECT_EQ(set.ResourceOwner("r")->Resources.size(), 1u);
  EXPECT_EQ(set.LabelOwner("aa")->Type, "a");
  EXPECT_EQ(set.LabelOwner("a")->Type, "a");
  EXPECT_EQ(set.LabelOwner("b")->Config, Type(R"(["object",{"k":"number"}])"));
  EXPECT_EQ(set.DataSourceOwner("d")->Type, "b");
  // Resource and data-source names are indexed separately, so a name of one kind must not be found
  // as the other.
  EXPECT_EQ(set.ResourceOwner("d"), nullptr);
  EXPECT_EQ(set.DataSourceOwner("r"), nullptr);
  EXPECT_EQ(set.LabelOwner("changed"), nullptr);
  EXPECT_EQ(set.Providers().size(), 2u);
}

TEST(SchemaSetTest, AnAbsentTypeIsNoObjectType) {
  ProviderSchema p;
  p.Type = "a";  // Config left without a type
  NewSchemaSetResult res = NewSchemaSet({p});
  EXPECT_EQ(res.Set, nullptr);
  // The one fault is the missing configuration type: there are no resources or data sources, and
  // the label "a" is free.
  ASSERT_EQ(res.Diags.size(), 1u);
  EXPECT_EQ(res.Diags[0]->Detail,
            "The provider configuration schema \"a\" must be an object type.");
  EXPECT_FALSE(res.Diags[0]->Subject.has_value());
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
