// Reading the `operations` list of a resource policy, and the edge cases of the enumerations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/operation.h"
#include "policy/types/policy_type.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::types {
namespace {

// One expected diagnostic. Severity is no field because the table expects nothing but errors,
// which the loop checks directly.
struct WantDiag {
  std::string summary;
  std::string detail;
  std::string subject;  // text form of the subject range
};

// Parses `src` under the file name t.vyr from the initial position, so the expected ranges can be
// counted off the source text. The expectation does not stop the function on a parse error, so
// cases must be valid expressions; what is wrong in them has to be wrong only for
// UnmarshalOperations.
OperationsResult Unmarshal(std::string_view src) {
  vyr::vyrsyntax::ExpressionResult parsed =
      vyr::vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  return UnmarshalOperations(*parsed.Expr);
}

// The end of the incompatibility message, which follows the quoted range directly. Being a
// std::string, it can be joined to the literals in the table with +.
const std::string kIncompatibleTail =
    ". Split this policy into two `resource_policy` blocks, one for `create` and one for "
    "`delete`.";

// Ranges count columns from 1 and end one past the last character. In ["create", "create"] the
// bracket is column 1, the first element with its quotes fills columns 2 to 9 and reads 2-10, and
// after the comma and space the second starts at 12 and reads 12-20.
TEST(UnmarshalOperationsTest, Lists) {
  using enum Operation;
  struct Case {
    std::string src;
    // Accepted operations in source order: ["update", "create"] must not come back sorted.
    Operations want;
    // Listed in the order of the offending elements, since the loop below compares by index.
    std::vector<WantDiag> diags;
  };
  const std::vector<Case> cases = {
      {R"(["create", "update"])", {Create, Update}, {}},
      {R"(["update", "create"])", {Update, Create}, {}},
      {"[]", {}, {}},
      {R"(["create", "create"])",
       {Create},
       {{"Duplicate operation",
         "The operations list contains duplicate value \"create\", previously listed at "
         "t.vyr:1,2-10.",
         "t.vyr:1,12-20"}}},
      {R"(["create", "delete"])",
       {Create},
       {{"Incompatible operations",
         "The operations list cannot contain both `create` and `delete` in the same policy; "
         "\"create\" was previously listed at t.vyr:1,2-10" +
             kIncompatibleTail,
         "t.vyr:1,12-20"}}},
      {R"(["delete", "create"])",
       {Delete},
       {{"Incompatible operations",
         "The operations list cannot contain both `create` and `delete` in the same policy; "
         "\"delete\" was previously listed at t.vyr:1,2-10" +
             kIncompatibleTail,
         "t.vyr:1,12-20"}}},
      // The rejected "delete" is never recorded, so the third element is incompatible too.
      {R"(["create", "delete", "delete"])",
       {Create},
       {{"Incompatible operations",
         "The operations list cannot contain both `create` and `delete` in the same policy; "
         "\"create\" was previously listed at t.vyr:1,2-10" +
             kIncompatibleTail,
         "t.vyr:1,12-20"},
        {"Incompatible operations",
         "The operations list cannot contain both `create` and `delete` in the same policy; "
         "\"create\" was previously listed at t.vyr:1,2-10" +
             kIncompatibleTail,
         "t.vyr:1,22-30"}}},
      {R"(["CREATE", "creates", 1, "update"])",
       {Update},
       {{"Invalid operation",
         "The operations list must contain only `create`, `update`, or `delete`, but got "
         "\"CREATE\".",
         "t.vyr:1,2-10"},
        {"Invalid operation",
         "The operations list must contain only `create`, `update`, or `delete`, but got "
         "\"creates\".",
         "t.vyr:1,12-21"},
        {"Invalid operation",
         "The operations list must contain only `create`, `update`, or `delete`, but got "
         "\"1\".",
         "t.vyr:1,23-24"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    OperationsResult r = Unmarshal(c.src);
    // Each case is a static list, so a list must come back even for `[]` or after rejected
    // elements; the next line dereferences it.
    ASSERT_TRUE(r.List.has_value());
    EXPECT_EQ(*r.List, c.want);
    // Stops the test on a differing count, because the loop indexes both lists up to the expected
    // size.
    ASSERT_EQ(r.Diags.size(), c.diags.size()) << r.Diags.Error();
    for (std::size_t i = 0; i < c.diags.size(); ++i) {
      const vyr::Diagnostic& d = *r.Diags[i];
      EXPECT_EQ(d.Severity, vyr::DiagError);
      EXPECT_EQ(d.Summary, c.diags[i].summary);
      EXPECT_EQ(d.Detail, c.diags[i].detail);
      ASSERT_TRUE(d.Subject.has_value());
      EXPECT_EQ(d.Subject->String(), c.diags[i].subject);
    }
  }
}

// A bare string is no list, so UnmarshalOperations returns before its element loop. The count of
// one shows that "create" is not also judged as an element.
TEST(UnmarshalOperationsTest, NotAListGivesOnlyTheListError) {
  OperationsResult r = Unmarshal(R"("create")");
  EXPECT_FALSE(r.List.has_value());
  ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
  EXPECT_EQ(r.Diags[0]->Summary, "Invalid expression");
}

// Elements are decoded without an evaluation context, so `input.ops` fails in the decoder. The
// loop then skips ParseOperation for it, which is why no "Invalid operation" may follow, and goes
// on to accept "update".
TEST(UnmarshalOperationsTest, ReferenceGivesTheDecoderErrorsOnly) {
  OperationsResult r = Unmarshal(R"([input.ops, "update"])");
  ASSERT_TRUE(r.List.has_value());
  EXPECT_EQ(*r.List, Operations{Operation::Update});
  ASSERT_FALSE(r.Diags.empty());
  EXPECT_EQ(r.Diags[0]->Summary, "Variables not allowed");
  for (const auto& d : r.Diags) EXPECT_NE(d->Summary, "Invalid operation");
}

TEST(EnumerationEdgeTest, LevelsResultsAndTypes) {
  // The position itself is arbitrary; it only has to come back unchanged as the subject of the
  // error.
  const vyr::Range at{vyr::FileName("p.vyr"), {1, 1, 0}, {1, 12, 11}};
  // Matching is case-sensitive, so "Mandatory" fails to parse and the level checked next is the
  // default. The single diagnostic is what proves the fallback was taken.
  auto [level, diags] = ValidateEnforcementLevelString("Mandatory", at);
  EXPECT_EQ(String(level), "mandatory");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Invalid enforcement level");
  EXPECT_EQ(diags[0]->Subject, at);
  auto [adv, none] = ValidateEnforcementLevelString("advisory", at);
  EXPECT_EQ(String(adv), "advisory");
  EXPECT_TRUE(none.empty());
  // The enumeration has a fixed underlying type, so casting 7 is well defined although no
  // enumerator has that value.
  EXPECT_EQ(String(PolicyType(7)), "unknown_policy_type(7)");
}

}  // namespace
}  // namespace ovpolicy::policy::types
