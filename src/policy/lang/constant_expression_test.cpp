/*
 * Checks which parsed expressions count as constant: literals, templates, loops, splats and
 * conditionals built from literals do, while one outside variable or function call, even deep
 * inside, makes the answer false.
 */
#include "policy/lang/constant_expression.h"

#include <gtest/gtest.h>

#include <vector>

#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::lang {
namespace {

TEST(IsConstantExpressionTest, NoVariableAndNoCall) {
  struct Case {
    const char* text;
    bool constant;
  };
  // The `p` in `[for p in [1, 2] : p * 2]` is bound by the loop itself and does not count as a
  // variable, whereas `local.prefixes` does.
  const std::vector<Case> cases = {
      {"1", true},
      {"[\"bucket-\", 2, null]", true},
      {"\"x${1 + 2}%{if true}y%{endif}\"", true},
      {"[for p in [1, 2] : p * 2]", true},
      {"{ a = [1, 2][*] }", true},
      {"true ? 1 : 2", true},
      {"local.x", false},
      {"attrs.name == \"a\"", false},
      {"[for p in local.prefixes : p]", false},
      {"core::upper(\"a\")", false},
      {"\"${core::timestamp()}\"", false},
      {"[for p in [1] : core::tostring(p)]", false},
  };
  for (const Case& c : cases) {
    // A row has to parse before it is judged, so a typo in its text stops the test with that text
    // instead of reading as a wrong verdict.
    auto parsed = vyr::vyrsyntax::ParseExpression(c.text, "t.vyr", vyr::kInitialPos);
    ASSERT_FALSE(parsed.Diags.HasErrors()) << c.text << ": " << parsed.Diags.Error();
    EXPECT_EQ(IsConstantExpression(*parsed.Expr), c.constant) << c.text;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::lang
