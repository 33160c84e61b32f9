#include "vyr/json/expression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::json {
namespace {

std::shared_ptr<const Expression> ParseExpr(const std::string& src,
                                            std::size_t maxDepth = kMaxNestingDepth) {
  ParseResult res = ParseFileContent(src, "t.json", kInitialPos, maxDepth);
  EXPECT_TRUE(res.Diags.empty()) << res.Diags.Error();
  return Expression::New(res.Root);
}

std::size_t CountSummary(const Diagnostics& diags, const std::string& summary) {
  std::size_t n = 0;
  for (const auto& d : diags) n += d->Summary == summary ? 1 : 0;
  return n;
}

// Values nested deeper than evaluation accepts (only a tree parsed with a larger limit can be)
// give one "Nesting too deep" error and unknown values, never a stack overflow; the references
// of such a value are collected down to the limit. The deep tree is parsed and evaluated on a
// thread with room for 5,000 levels under the sanitizers too, so that the level limit decides
// and not the stack (a main thread's stack holds fewer levels of the sanitizers' frames).
TEST(JsonExpressionTest, DeepNestingIsBounded) {
  const std::size_t depth = 5000;
  std::string src(depth, '[');
  src += "\"${a}\"";
  src += std::string(depth, ']');
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"a", value::StringVal("x")}});
  ASSERT_TRUE(value::testing::RunOnStack(64u << 20, [&] {
    auto expr = ParseExpr(src, depth + 1);
    ValueResult r = expr->Value(ctx.get());
    EXPECT_EQ(CountSummary(r.Diags, "Nesting too deep"), 1u) << r.Diags.Error();
    EXPECT_EQ(r.Diags.size(), 1u);
    EXPECT_TRUE(
        r.Value.IsKnown());  // the outer tuples stay known; the part beyond the limit is not
    EXPECT_FALSE(r.Value.IsWhollyKnown());
    EXPECT_TRUE(expr->Variables().empty());
  }));

  // At the limit itself everything evaluates.
  std::string ok(kMaxEvalDepth - 1, '[');
  ok += "\"${a}\"";
  ok += std::string(kMaxEvalDepth - 1, ']');
  auto okExpr = ParseExpr(ok);
  ValueResult okr = okExpr->Value(ctx.get());
  EXPECT_TRUE(okr.Diags.empty()) << okr.Diags.Error();
  EXPECT_TRUE(okr.Value.IsWhollyKnown());
  EXPECT_EQ(okExpr->Variables().size(), 1u);
}

// Numbers are read at full precision, never through a double.
TEST(JsonExpressionTest, NumbersKeepFullPrecision) {
  auto expr = ParseExpr("[9007199254740993, 0.10000000000000000000000000001]");
  ValueResult r = expr->Value(nullptr);
  ASSERT_TRUE(r.Diags.empty());
  auto elems = r.Value.AsValueSlice();
  ASSERT_EQ(elems.size(), 2u);
  EXPECT_TRUE(elems[0].RawEquals(value::ParseNumberVal("9007199254740993").value()));
  EXPECT_FALSE(elems[0].RawEquals(value::NumberFloatVal(9007199254740992.0)));
  EXPECT_FALSE(elems[1].RawEquals(value::NumberFloatVal(0.1)));
  EXPECT_TRUE(elems[1].RawEquals(value::ParseNumberVal("0.10000000000000000000000000001").value()));
}

// One tree evaluated from several threads at once gives the same value everywhere.
TEST(JsonExpressionTest, ConcurrentEvaluation) {
  auto expr = ParseExpr(R"({"${k}": ["a ${k}", 2, {"x": "${k}"}], "n": null})");
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"k", value::StringVal("v")}});
  const ValueResult want = expr->Value(ctx.get());
  ASSERT_TRUE(want.Diags.empty()) << want.Diags.Error();
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ValueResult r = expr->Value(ctx.get());
        if (!r.Diags.empty() || !r.Value.RawEquals(want.Value) || expr->Variables().size() != 3)
          return;
      }
      ok[t] = 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
}

// Every evaluation of a string gives what parsing its template anew would: the same parse
// diagnostics each time, as fresh objects a caller may change, and no references.
TEST(JsonExpressionTest, KeptTemplateGivesFreshDiagnostics) {
  auto expr = ParseExpr(R"(["${", {"%{ if }": "ok"}, "lit", "${a}"])");
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"a", value::StringVal("x")}});
  ValueResult first = expr->Value(ctx.get());
  const std::size_t n = first.Diags.size();
  ASSERT_GE(n, 2u) << first.Diags.Error();  // one or more from each template that fails
  std::vector<std::string> want;
  for (const auto& d : first.Diags)
    want.push_back(d->Subject->String() + ": " + d->Summary + "; " + d->Detail);
  for (auto& d : first.Diags) d->Summary = "changed by the caller";
  for (int i = 0; i < 3; ++i) {
    ValueResult again = expr->Value(ctx.get());
    ASSERT_EQ(again.Diags.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      const auto& d = again.Diags[k];
      EXPECT_EQ(d->Subject->String() + ": " + d->Summary + "; " + d->Detail, want[k]);
      EXPECT_NE(d.get(), first.Diags[k].get());
    }
    EXPECT_FALSE(again.Value.IsWhollyKnown());
  }
  std::vector<Traversal> vars = expr->Variables();
  ASSERT_EQ(vars.size(), 1u);  // only the template that parses
  EXPECT_EQ(vars[0].RootName(), "a");
  // Without a context every string is its own text, whatever was kept.
  ValueResult text = expr->Value(nullptr);
  EXPECT_TRUE(text.Diags.empty());
  EXPECT_TRUE(text.Value.IsWhollyKnown());
}

// A string evaluates with a context exactly as its text parsed and evaluated as a template
// does (plain text is not parsed, so this holds it to the parser's reading).
TEST(JsonExpressionTest, StringsEvaluateAsTheirTemplates) {
  const std::string alphabet = "ab $%{}~\\\"";
  std::vector<std::string> texts = {"",         "value 0", "$$",
                                    "%%",       "$${a}",   "%%{x}",
                                    "${a}",     "a${a}b",  "%{ if true }y%{ endif }",
                                    "${",       "}",       "~}",
                                    "${~ a ~}", "a\\nb"};
  std::uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (int k = static_cast<int>(seed % 7); k >= 0; --k) {
      seed = seed * 1103515245u + 12345u;
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    texts.push_back(t);
  }
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"a", value::StringVal("x")}});
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
    auto expr = ParseExpr(quoted);
    vyrsyntax::ExpressionResult parsed = vyrsyntax::ParseTemplate(text, "t.json", Pos{1, 2, 1});
    ValueResult want{value::DynamicVal(), parsed.Diags};
    if (!parsed.Diags.HasErrors()) {
      ValueResult v = parsed.Expr->Value(ctx.get());
      want.Value = v.Value;
      want.Diags.Extend(v.Diags);
    }
    for (int round = 0; round < 2; ++round) {  // parsing, then what was kept
      ValueResult got = expr->Value(ctx.get());
      EXPECT_TRUE(got.Value.RawEquals(want.Value)) << round;
      EXPECT_EQ(got.Diags.Error(), want.Diags.Error()) << round;
      EXPECT_EQ(got.Diags.size(), want.Diags.size()) << round;
    }
    EXPECT_EQ(expr->Variables().size(),
              parsed.Diags.HasErrors() ? 0u : parsed.Expr->Variables().size());
  }
}

// Threads that all evaluate a fresh tree first race to keep each template; every one of them
// gets what a single thread gets.
TEST(JsonExpressionTest, ConcurrentFirstEvaluation) {
  const std::string src =
      R"({"${k}": ["a ${k}", "lit", {"x": "${k}"}, "${"], "n": "%{ if true }y%{ endif }"})";
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"k", value::StringVal("v")}});
  const ValueResult want = ParseExpr(src)->Value(ctx.get());
  ASSERT_EQ(want.Diags.size(), 1u) << want.Diags.Error();
  for (int round = 0; round < 20; ++round) {
    auto expr = ParseExpr(src);
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        ValueResult r = expr->Value(ctx.get());
        ok[t] = r.Diags.Error() == want.Diags.Error() && r.Value.RawEquals(want.Value) &&
                expr->Variables().size() == 3;
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << round << " " << t;
  }
}

// Diagnostics about keys name the expression and share the caller's context.
TEST(JsonExpressionTest, KeyDiagnosticsCarryExpressionAndContext) {
  auto expr = ParseExpr(R"({"${null}": 1})");
  auto ctx = EvalContext::New(EvalContext::VariableMap{});
  ValueResult r = expr->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
  EXPECT_EQ(r.Diags[0]->Detail, "Cannot use null value as an object key.");
  ASSERT_NE(r.Diags[0]->Expression, nullptr);
  EXPECT_EQ(r.Diags[0]->Expression->Range().Start.Byte, 12);
  EXPECT_EQ(r.Diags[0]->EvalContext.get(), ctx.get());
}

}  // namespace
}  // namespace ovpolicy::vyr::json
