// Parsing and evaluation on threads with small stacks: deep input gets "Nesting too deep",
// never a stack overflow, however little stack the thread has.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "value/stack_testing.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::testing::RunOnStack;

std::string Nested(int n) { return std::string(n, '[') + std::string(n, ']'); }

int CountSummary(const vyr::Diagnostics& diags, const std::string& summary) {
  int n = 0;
  for (const auto& d : diags) n += d->Summary == summary ? 1 : 0;
  return n;
}

const std::vector<std::size_t> kSmallStacks = {256u << 10, 128u << 10};

// Parsed on the small thread: one diagnostic where the stack (or the level limit) stopped the
// parser; the partial tree then evaluates there too.
TEST(SmallStackTest, ParseAndEvaluateDeepInput) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  for (std::size_t stack : kSmallStacks) {
    for (int n : {999, 100000}) {
      for (bool tmpl : {false, true}) {
        SCOPED_TRACE(testing::Message() << stack << " " << n << (tmpl ? " template" : ""));
        const std::string src = tmpl ? "${" + Nested(n) + "}" : Nested(n);
        int tooDeep = -1;
        bool evaluated = false;
        ASSERT_TRUE(RunOnStack(stack, [&] {
          ExpressionResult r = tmpl ? ParseTemplate(src, "t.vyr", vyr::kInitialPos)
                                    : ParseExpression(src, "t.vyr", vyr::kInitialPos);
          tooDeep = CountSummary(r.Diags, "Nesting too deep");
          ASSERT_NE(r.Expr, nullptr);
          vyr::ValueResult v = r.Expr->Value(nullptr);
          evaluated = true;
        }));
        EXPECT_EQ(tooDeep, 1);
        EXPECT_TRUE(evaluated);
      }
    }
  }
}

// A tree parsed whole on a large stack stops with "Nesting too deep" when a small thread
// evaluates it.
TEST(SmallStackTest, EvaluateDeepTreeParsedElsewhere) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  ExpressionResult r;
  // A large stack even for sanitizer builds, whose frames are several times larger.
  ASSERT_TRUE(
      RunOnStack(64u << 20, [&] { r = ParseExpression(Nested(999), "t.vyr", vyr::kInitialPos); }));
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  for (std::size_t stack : kSmallStacks) {
    SCOPED_TRACE(stack);
    vyr::ValueResult v;
    ASSERT_TRUE(RunOnStack(stack, [&] { v = r.Expr->Value(nullptr); }));
    ASSERT_FALSE(v.Diags.empty());
    for (const auto& d : v.Diags) EXPECT_EQ(d->Summary, "Nesting too deep");
    EXPECT_FALSE(v.Value.IsWhollyKnown());
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
