/*
 * Checks how schema reads are gathered from parsed expressions and how two types are compared
 * under them. The first test goes from source text through the parser to `ReadsOf`; the second
 * fills `SchemaReads` by hand, so it depends on neither.
 */
#include "policy/schemavalidate/reads.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "policy/schemavalidate/find_testing.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;

SchemaReads Reads(const std::vector<std::string>& sources) {
  std::vector<vyr::ExpressionPtr> exprs;
  for (const auto& src : sources) {
    auto parsed = vyr::vyrsyntax::ParseExpression(src, "e", vyr::Pos{1, 1, 0});
    // A non-fatal check, because the fatal gtest macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_FALSE(parsed.Diags.HasErrors()) << src << ": " << parsed.Diags.Error();
    exprs.push_back(parsed.Expr);
  }
  exprs.push_back(nullptr);  // absent expressions are skipped
  return ReadsOf(exprs);
}

TEST(ReadsTest, TopLevelAttributesOfBothRoots) {
  struct Case {
    std::vector<std::string> srcs;
    bool whole;
    std::set<std::string, std::less<>> attrs;
  };
  // The step right after the root is what counts: `prior_attrs.b.c` yields "b", and
  // `attrs.tags["k"]` yields "tags". Other roots such as `local` and `meta` add nothing.
  const Case cases[] = {
      {{"attrs.a == prior_attrs.b.c", "local.x.y", "meta.type"}, false, {"a", "b"}},
      {{"attrs[\"a\"]", "\"${attrs.tags[\"k\"]}\""}, false, {"a", "tags"}},
      {{"core::try(attrs.hidden, 1)"}, false, {"hidden"}},
      // A for variable of the root's name hides it.
      {{"[for attrs in local.xs : attrs.z]"}, false, {}},
      {{"attrs.a", "attrs[0]"}, true, {}},
      {{"attrs[local.k].x"}, true, {}},
      {{"attrs[*].x"}, true, {}},
      {{"[for k, v in prior_attrs : k]"}, true, {}},
  };
  for (const auto& c : cases) {
    const SchemaReads reads = Reads(c.srcs);
    EXPECT_EQ(reads.Whole, c.whole) << c.srcs.front();
    // Once the whole root is read, the names are left over from before that point. `attrs.a`
    // followed by `attrs[0]` still holds "a", so the set is not compared.
    if (!c.whole) {
      EXPECT_EQ(reads.Attributes, c.attrs) << c.srcs.front();
    }
  }
}

TEST(ReadsTest, SameForReadsComparesOnlyWhatIsRead) {
  const auto base = Type(R"(["object",{"a":"string","b":"number"}])");
  SchemaReads readsA;
  readsA.Attributes = {"a"};
  SchemaReads whole;
  whole.Whole = true;
  struct Case {
    const char* name;
    // A reference, so `readsA` and `whole` must be declared before the table and outlive it.
    const SchemaReads& reads;
    std::string other;
    bool same;
  };
  // With "a" read, a change to "b" or a new "c" does not matter, but a change in the type,
  // optionality or presence of "a" does. Equal types match even under a whole read, because
  // equality is tested first.
  const Case cases[] = {
      {"an unread attribute added", readsA, R"(["object",{"a":"string","b":"number","c":"bool"}])",
       true},
      {"an unread attribute changes", readsA, R"(["object",{"a":"string","b":"bool"}])", true},
      {"the read attribute changes", readsA, R"(["object",{"a":"number","b":"number"}])", false},
      {"the read attribute becomes optional", readsA,
       R"(["object",{"a":"string","b":"number"},["a"]])", false},
      {"the read attribute is gone", readsA, R"(["object",{"b":"number"}])", false},
      {"the whole type is read", whole, R"(["object",{"a":"string","b":"number","c":"bool"}])",
       false},
      {"the whole type is equal", whole, R"(["object",{"a":"string","b":"number"}])", true},
      {"no object", readsA, R"("string")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameForReads(c.reads, base, Type(c.other)), c.same) << c.name;
  }
  // A name that neither type has would be reported with suggestions from all the others.
  SchemaReads missing;
  missing.Attributes = {"zz"};
  EXPECT_FALSE(
      SameForReads(missing, base, Type(R"(["object",{"a":"string","b":"number","c":"bool"}])")));
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
