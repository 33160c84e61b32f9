// The JSON form on threads with small stacks: deep input gets "Nesting too deep", never a
// stack overflow, however little stack the thread has.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/json/expression.h"
#include "vyr/json/node.h"
#include "vyr/json/parser.h"

namespace ovpolicy::vyr::json {
namespace {

// The name of a property of a tree built by hand: short enough to be kept in its word, so it
// needs no room that outlives the tree.
KeptText ShortName(std::string_view name) {
  EXPECT_EQ(KeptText::Room(name.size()), 0u);
  return KeptText::Lay(nullptr, name);
}

using value::testing::RunOnStack;

std::string Nested(std::size_t n, const std::string& inner = "") {
  return std::string(n, '[') + inner + std::string(n, ']');
}

std::size_t CountSummary(const Diagnostics& diags, const std::string& summary) {
  std::size_t n = 0;
  for (const auto& d : diags) n += d->Summary == summary ? 1 : 0;
  return n;
}

void ExpectOnlyTooDeep(const Diagnostics& diags) {
  ASSERT_FALSE(diags.empty());
  for (const auto& d : diags) EXPECT_EQ(d->Summary, "Nesting too deep") << d->Detail;
}

const std::vector<std::size_t> kSmallStacks = {256u << 10, 128u << 10};

std::shared_ptr<EvalContext> Context() {
  return EvalContext::New(EvalContext::VariableMap{{"a", value::StringVal("x")}});
}

// Parsed on the small thread: one diagnostic where the stack (or the level limit) stopped the
// parser; the partial tree evaluates there too, with and without a context.
TEST(JsonSmallStackTest, ParseAndEvaluateDeepInput) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  auto ctx = Context();
  for (std::size_t stack : kSmallStacks) {
    for (std::size_t n : {999u, 100000u}) {
      SCOPED_TRACE(testing::Message() << stack << " " << n);
      const std::string src = Nested(n, "\"${a}\"");
      ASSERT_TRUE(RunOnStack(stack, [&] {
        ParseResult r = ParseFileContent(src, "t.json", kInitialPos);
        EXPECT_EQ(CountSummary(r.Diags, "Nesting too deep"), 1u) << r.Diags.Error();
        auto expr = Expression::New(r.Root);
        for (const EvalContext* c : std::vector<const EvalContext*>{nullptr, ctx.get()}) {
          // Evaluation needs more stack per level than parsing: it may stop sooner.
          ValueResult v = expr->Value(c);
          for (const auto& d : v.Diags) EXPECT_EQ(d->Summary, "Nesting too deep");
          EXPECT_FALSE(v.Value.IsWhollyKnown());
        }
        EXPECT_TRUE(expr->Variables().empty());  // `a` was cut off
      }));
    }
  }
}

// A tree parsed whole on a large stack stops with "Nesting too deep" when a small thread
// evaluates it or lists its references, and may be released there.
TEST(JsonSmallStackTest, EvaluateDeepTreeParsedElsewhere) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  auto ctx = Context();
  for (std::size_t stack : kSmallStacks) {
    SCOPED_TRACE(stack);
    ParseResult r = ParseFileContent(Nested(999, "\"${a}\""), "t.json", kInitialPos);
    ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
    std::shared_ptr<const Expression> expr = Expression::New(std::move(r.Root));
    ASSERT_TRUE(RunOnStack(stack, [&] {
      for (const EvalContext* c : std::vector<const EvalContext*>{nullptr, ctx.get()}) {
        ValueResult v = expr->Value(c);
        ExpectOnlyTooDeep(v.Diags);
        EXPECT_FALSE(v.Value.IsWhollyKnown());
      }
      // The search for references may stop early too, but needs less stack per level.
      EXPECT_LE(expr->Variables().size(), 1u);
      expr.reset();
    }));
  }
}

// A string's template too deep for a small thread's stack is reported there and not kept: the
// same tree then evaluates whole on a thread with room.
TEST(JsonSmallStackTest, TemplateCutByTheStackIsNotKept) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  auto ctx = Context();
  const std::string src = "[\"${" + Nested(990, "a") + "}\"]";
  ParseResult r = ParseFileContent(src, "t.json", kInitialPos);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  auto expr = Expression::New(r.Root);
  for (std::size_t stack : kSmallStacks) {
    SCOPED_TRACE(stack);
    ASSERT_TRUE(RunOnStack(stack, [&] {
      ValueResult v = expr->Value(ctx.get());
      EXPECT_EQ(CountSummary(v.Diags, "Nesting too deep"), 1u) << v.Diags.Error();
      EXPECT_EQ(v.Diags.size(), 1u);
      EXPECT_TRUE(expr->Variables().empty());
    }));
  }
  // A large stack even for sanitizer builds, whose frames are several times larger.
  ValueResult v;
  std::size_t vars = 0;
  ASSERT_TRUE(RunOnStack(64u << 20, [&] {
    v = expr->Value(ctx.get());
    vars = expr->Variables().size();
  }));
  EXPECT_TRUE(v.Diags.empty()) << v.Diags.Error();
  EXPECT_TRUE(v.Value.IsWhollyKnown());
  EXPECT_EQ(vars, 1u);
}

// Freeing a tree never recurses into its children: arrays and objects nested far deeper than
// any parse allows are released on a 128 KiB thread.
TEST(JsonSmallStackTest, DeepTreeIsReleasedWithoutRecursion) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const Range r;
  NodePtr tree = std::make_shared<NullVal>(r);
  for (int i = 0; i < 200000; ++i) {
    if (i % 2 == 0) {
      tree = std::make_shared<ArrayVal>(NodeList<NodePtr>{tree}, r, r);
    } else {
      NodeList<ObjectAttr> attrs;
      attrs.push_back(ObjectAttr{ShortName("a"), tree, r});
      tree = std::make_shared<ObjectVal>(std::move(attrs), r, r, r);
    }
  }
  ASSERT_TRUE(RunOnStack(128u << 10, [&] { tree.reset(); }));
  EXPECT_EQ(tree, nullptr);
}

}  // namespace
}  // namespace ovpolicy::vyr::json
