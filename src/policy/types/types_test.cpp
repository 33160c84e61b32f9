/*
 * Checks the text forms of four enums and the functions that parse, validate, combine and invert
 * them, chiefly through tables of values and expected results walked by a loop. Where an enum has
 * a parser, each row goes both ways, so the text printed must be text the parser accepts. Numbers
 * outside an enum split two ways: String ends the process for results, operations and enforcement
 * levels, hence the death tests, while for a policy type it returns text holding the number.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/operation.h"
#include "policy/types/policy_type.h"

namespace ovpolicy::policy::types {
namespace {

TEST(EnforcementLevelTest, TextForms) {
  const std::pair<EnforcementLevel, std::string_view> cases[] = {
      {EnforcementLevel::Advisory, "advisory"},
      {EnforcementLevel::MandatoryOverridable, "mandatory_overridable"},
      {EnforcementLevel::Mandatory, "mandatory"},
  };
  for (const auto& [level, text] : cases) {
    EXPECT_EQ(String(level), text);
    EXPECT_EQ(ParseEnforcementLevel(text), level);
  }
  // Parsing is exact: another case, a trailing space or empty text gives no value instead of a
  // near match or the default.
  for (std::string_view bad : {"Mandatory", "ADVISORY", "mandatory ", "", "soft"}) {
    EXPECT_FALSE(ParseEnforcementLevel(bad).has_value()) << bad;
  }
  EXPECT_EQ(kDefaultEnforcementLevel, EnforcementLevel::Mandatory);
}

TEST(EnforcementLevelTest, ValidateText) {
  // The positions are distinct and not zero, so the comparison with Subject below shows that the
  // caller's range arrives unchanged.
  vyr::Range range;
  range.Filename = "policy.ovp";
  range.Start = {3, 23, 40};
  range.End = {3, 34, 51};

  auto [ok, ok_diags] = ValidateEnforcementLevelString("advisory", range);
  EXPECT_EQ(ok, EnforcementLevel::Advisory);
  EXPECT_TRUE(ok_diags.empty());

  for (std::string_view bad : {"Mandatory", "strict", ""}) {
    // Bad text still yields a level, Mandatory, beside the error. A caller must look at the
    // diagnostics to tell it from a real "mandatory".
    auto [level, diags] = ValidateEnforcementLevelString(bad, range);
    EXPECT_EQ(level, EnforcementLevel::Mandatory) << bad;
    // Fatal on failure, because the lines below index the first diagnostic.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_TRUE(diags.HasErrors());
    EXPECT_EQ(diags[0]->Summary, "Invalid enforcement level");
    EXPECT_EQ(diags[0]->Detail,
              "The enforcement level must be a string, and should be either `advisory` "
              "`mandatory_overridable` or `mandatory`.");
    ASSERT_TRUE(diags[0]->Subject.has_value());
    EXPECT_EQ(*diags[0]->Subject, range);
  }
}

TEST(EvaluateResultTest, TextFormsAndRanking) {
  const std::pair<EvaluateResult, std::string_view> cases[] = {
      {EvaluateResult::Allow, "allow"},
      {EvaluateResult::Unknown, "unknown"},
      {EvaluateResult::Deny, "deny"},
      {EvaluateResult::Error, "error"},
      {EvaluateResult::SetupError, "setup_error"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(String(cases[i].first), cases[i].second);
    // The row number is also the expected enum value: Allow is 0, Deny 2, SetupError 4. Inserting
    // or reordering a result breaks this, and the ranking checked in the next test follows the
    // same order.
    EXPECT_EQ(static_cast<int>(cases[i].first), static_cast<int>(i));
  }
}

TEST(EvaluateResultTest, CombineKeepsTheWorst) {
  using R = EvaluateResult;
  struct Case {
    std::initializer_list<R> results;
    R want;
  };
  const Case cases[] = {
      {{}, R::Allow},
      {{R::Allow, R::Allow}, R::Allow},
      {{R::Allow, R::Unknown}, R::Unknown},
      {{R::Allow, R::Deny, R::Unknown}, R::Deny},
      {{R::Deny, R::Allow}, R::Deny},
      {{R::Error, R::Deny, R::Unknown}, R::Error},
      {{R::SetupError, R::Allow}, R::SetupError},
      {{R::Unknown, R::Error, R::SetupError, R::Deny}, R::SetupError},
  };
  for (const Case& c : cases) {
    // The fold starts at the lowest rank, so an empty list gives Allow. For Allow, Deny, Unknown
    // the running value goes Allow, Deny, Deny.
    R running = R::Allow;
    for (R r : c.results) running = CompareAndSet(running, r);
    EXPECT_EQ(String(running), String(c.want));
  }
  EXPECT_EQ(CompareAndSet(R::Deny, R::Deny), R::Deny);
  EXPECT_EQ(CompareAndSet(R::Error, R::Unknown), R::Error);
}

TEST(EvaluateResultDeathTest, UnknownValueAborts) {
  // The last valid result is 4, so 5 and -1 lie just outside each end of the range.
  EXPECT_DEATH(String(static_cast<EvaluateResult>(5)), "unknown policy evaluation result");
  EXPECT_DEATH(String(static_cast<EvaluateResult>(-1)), "unknown policy evaluation result");
}

TEST(PolicyTypeTest, TextForms) {
  // Plain integers, because 7 and -3 are no named policy type; the cast below carries them into
  // String.
  const std::pair<int, std::string_view> cases[] = {
      {0, "resource_policy"},        {1, "provider_policy"},          {2, "module_policy"},
      {7, "unknown_policy_type(7)"}, {-3, "unknown_policy_type(-3)"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(String(static_cast<PolicyType>(value)), text);
  }
}

TEST(OperationTest, TextFormsAndOpposites) {
  struct Case {
    Operation op;
    std::string_view text;
    // Empty when the operation has no inverse: Create and Delete name each other, Update names
    // none.
    std::optional<Operation> opposite;
  };
  const Case cases[] = {
      {Operation::Create, "create", Operation::Delete},
      {Operation::Update, "update", std::nullopt},
      {Operation::Delete, "delete", Operation::Create},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.op), c.text);
    EXPECT_EQ(ParseOperation(c.text), c.op);
    EXPECT_EQ(Opposite(c.op), c.opposite);
  }
  for (std::string_view bad : {"Create", "creates", "", "destroy", "1"}) {
    EXPECT_FALSE(ParseOperation(bad).has_value()) << bad;
  }
  const Operations ops = {Operation::Update, Operation::Create};
  EXPECT_TRUE(Contains(ops, Operation::Create));
  EXPECT_FALSE(Contains(ops, Operation::Delete));
}

TEST(OperationDeathTest, UnknownValueAborts) {
  EXPECT_DEATH(String(static_cast<Operation>(9)), "unknown operation");
  EXPECT_DEATH(String(static_cast<EnforcementLevel>(9)), "unknown enforcement level");
}

}  // namespace
}  // namespace ovpolicy::policy::types
