// Tests of constructor, `for` and template evaluation that case files cannot express: values
// at the depth limit, long template prefixes, diagnostic fields and concurrent evaluation.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

std::shared_ptr<const Expression> Parse(const std::string& src, bool tmpl = false) {
  ExpressionResult r = tmpl ? ParseTemplate(src, "t.vyr", vyr::Pos{1, 1, 0})
                            : ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Expr;
}

std::shared_ptr<vyr::EvalContext> Vars(vyr::EvalContext::VariableMap vars) {
  return vyr::EvalContext::New(std::move(vars));
}

// A tuple nested `depth` levels deep (a leaf number is depth 1).
value::TypedValue Deep(int depth) {
  value::TypedValue v = value::NumberIntVal(1);
  for (int i = 1; i < depth; ++i) v = value::TupleVal({v}).value();
  return v;
}

TEST(EvalBuildTest, ConstructorsReportTheDepthLimit) {
  auto ctx = Vars({{"v", Deep(value::kMaxValueDepth)}, {"w", Deep(value::kMaxValueDepth - 1)}});
  for (const char* src : {"[v]", "{a = v}", "[for x in [1]: v]", "{for x in [1]: \"k\" => v}",
                          "{for x in [1]: \"k\" => w...}"}) {
    SCOPED_TRACE(src);
    auto expr = Parse(src);
    vyr::ValueResult r = expr->Value(ctx.get());
    EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal())) << r.Value.DebugString();
    ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
    EXPECT_EQ(r.Diags[0]->Summary, "Value nested too deeply");
    EXPECT_EQ(r.Diags[0]->Detail,
              "Cannot build the result of this expression: value is nested too deeply.");
    EXPECT_EQ(r.Diags[0]->Subject, expr->Range());
    EXPECT_EQ(r.Diags[0]->EvalContext.get(), ctx.get());
  }
  // One level less fits.
  vyr::ValueResult ok = Parse("[w]")->Value(ctx.get());
  EXPECT_TRUE(ok.Diags.empty()) << ok.Diags.Error();
  EXPECT_EQ(ok.Value.Depth(), value::kMaxValueDepth);
}

TEST(EvalBuildTest, TemplatePrefixIsCutAt128Bytes) {
  auto ctx = Vars({{"u", value::UnknownVal(value::ValueType::String())}});
  std::string text(200, 'x');
  auto r = Parse("\"" + text + "${u}\"")->Value(ctx.get());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_FALSE(r.Value.IsKnown());
  EXPECT_TRUE(r.Value.Range().DefinitelyNotNull());
  // The library may keep less than it is given (the last character could still combine).
  std::string kept(r.Value.Range().StringPrefix());
  EXPECT_GE(kept.size(), 120u);
  EXPECT_LE(kept.size(), 128u);
  EXPECT_EQ(kept, std::string(kept.size(), 'x'));

  // A cut inside a character keeps at most the whole characters before it.
  std::string multi = std::string(127, 'a') + "\xc3\xa9";  // 127 bytes, then a 2-byte letter
  auto m = Parse("\"" + multi + "${u}\"")->Value(ctx.get());
  std::string prefix(m.Value.Range().StringPrefix());
  EXPECT_LE(prefix.size(), 127u);
  EXPECT_GE(prefix.size(), 100u);
  EXPECT_EQ(prefix, multi.substr(0, prefix.size()));
}

TEST(EvalBuildTest, ForDiagnosticsNameElementContextAndNode) {
  auto ctx = Vars({});
  auto expr = Parse("{for k, v in [\"a\", \"a\"]: v => k}");
  vyr::ValueResult r = expr->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
  const auto& d = *r.Diags[0];
  EXPECT_EQ(d.Summary, "Duplicate object key");
  EXPECT_EQ(d.Context, expr->Range());
  const auto& node = static_cast<const ForExpr&>(*expr);
  EXPECT_EQ(d.Expression.get(), static_cast<const vyr::Expression*>(node.KeyExpr.Get()));
  ASSERT_NE(d.EvalContext, nullptr);
  EXPECT_EQ(d.EvalContext->Parent().get(), ctx.get());  // the element's own context
  const value::TypedValue* bound = d.EvalContext->LookupVariable("k");
  ASSERT_NE(bound, nullptr);
  EXPECT_TRUE(bound->RawEquals(value::NumberIntVal(1)));
  EXPECT_TRUE(r.Value.RawEquals(value::ObjectVal({{"a", value::NumberIntVal(0)}}).value()))
      << r.Value.DebugString();
}

TEST(EvalBuildTest, EvaluatesWithoutContext) {
  vyr::ValueResult r = Parse("[for x in [1, 2]: \"${x}!\" if x > 1]")->Value(nullptr);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_TRUE(r.Value.RawEquals(value::TupleVal({value::StringVal("2!")}).value()))
      << r.Value.DebugString();
  vyr::ValueResult t = Parse("\"plain text\"")->Value(nullptr);
  EXPECT_TRUE(t.Value.RawEquals(value::StringVal("plain text")));
}

TEST(EvalBuildTest, OneTreeFromManyThreads) {
  auto expr = Parse("{for i, s in xs: \"k${i % 7}\" => \"<${s}>\"... if i % 2 == 0}");
  std::vector<value::TypedValue> xs;
  for (int i = 0; i < 200; ++i) xs.push_back(value::StringVal(std::to_string(i)));
  auto ctx = Vars({{"xs", value::ListVal(xs).value()}});
  vyr::ValueResult want = expr->Value(ctx.get());
  ASSERT_TRUE(want.Diags.empty()) << want.Diags.Error();
  ASSERT_EQ(want.Value.LengthInt(), 7);
  std::vector<std::thread> threads;
  std::vector<char> same(8, 0);  // one byte per thread (not a packed vector<bool>)
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int n = 0; n < 20; ++n) {
        auto child = ctx->NewChild();
        ok = ok && expr->Value(child.get()).Value.RawEquals(want.Value);
      }
      same[t] = ok ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 1) << "thread " << t;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using value::testing::RunOnStack;

// A tree parsed on a large stack and evaluated on a small one stops with an error instead of
// overflowing the stack.
TEST(EvalBuildTest, DeepTreeOnSmallStack) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const int n = 990;
  const std::vector<std::pair<std::string, bool>> sources = {
      {Repeat("%{ for x in l }a", n) + "${x}" + Repeat("%{ endfor }", n), true},
      {Repeat("[for x in l: ", n) + "x" + Repeat("]", n), false},
      {Repeat("{a = ", n) + "1" + Repeat("}", n), false},
  };
  auto ctx = Vars({{"l", value::TupleVal({value::NumberIntVal(1)}).value()}});
  for (const auto& entry : sources) {
    const std::string& src = entry.first;  // plain names: lambdas cannot capture bindings
    const bool tmpl = entry.second;
    SCOPED_TRACE(src.substr(0, 20));
    // Parsed and evaluated with plenty of stack: the whole tree is evaluated.
    std::shared_ptr<const Expression> expr;
    vyr::ValueResult big;
    ASSERT_TRUE(RunOnStack(256u << 20, [&] {
      expr = Parse(src, tmpl);
      big = expr->Value(ctx.get());
    }));
    ASSERT_NE(expr, nullptr);
    EXPECT_TRUE(big.Diags.empty()) << big.Diags.Error();
    EXPECT_TRUE(big.Value.IsWhollyKnown());

    vyr::ValueResult small;
    ASSERT_TRUE(RunOnStack(512u << 10, [&] { small = expr->Value(ctx.get()); }));
    // The deepest nodes reached each report (an object's key and value both do).
    ASSERT_FALSE(small.Diags.empty());
    for (const auto& d : small.Diags) EXPECT_EQ(d->Summary, "Nesting too deep");
    EXPECT_FALSE(small.Value.IsWhollyKnown());
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
