// Tests of function-call evaluation that case files cannot show: the extras of the diagnostics,
// lookup through context chains, and the evaluation context kept on diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "value/function.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/function_call_extra.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::CallError;
using value::Expected;
using value::TypedValue;

// Parsing starts at byte 0, so byte offsets in diagnostics index straight into `src`. A parse
// diagnostic fails the test without stopping it, as `EXPECT_TRUE` does not return.
std::shared_ptr<const Expression> Parse(const std::string& src) {
  ExpressionResult r = ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Expr;
}

// A function of one string parameter `s` returning `result`, or failing with `fail`.
vyr::EvalContext::FunctionPtr Fn(std::string result, std::optional<CallError> fail = {}) {
  value::FunctionSpec spec;
  value::Parameter p;
  p.Name = "s";
  p.Type = value::ValueType::String();
  spec.Params.push_back(p);
  spec.ReturnType = value::StaticReturnType(value::ValueType::String());
  // `result` and `fail` are captured by copy because the function outlives this call. The
  // arguments are ignored, so what a test gets back depends only on which function was found and
  // whether the call reached it.
  spec.Impl = [result, fail](std::span<const TypedValue>, const value::ValueType&,
                             const value::CallInfo&) -> Expected<TypedValue, CallError> {
    if (fail) return *fail;
    return value::StringVal(result);
  };
  return value::Function::Make(std::move(spec));
}

// The variable map is empty, so a variable name in a test expression resolves to nothing. An empty
// `fns` still counts as a function map.
std::shared_ptr<vyr::EvalContext> Funcs(vyr::EvalContext::FunctionMap fns) {
  return vyr::EvalContext::New(vyr::EvalContext::VariableMap{}, std::move(fns));
}

TEST(EvalCallTest, ExtraOfAFoundFunctionNamesItAndKeepsOnlyTheCallsError) {
  auto ctx = Funcs({{"ns::ok", Fn("x")}, {"ns::bad", Fn("", CallError::Plain("boom"))}});
  struct Case {
    const char* src;
    const char* summary;
    bool hasError;
  };
  // The first four cases stop before the function is called: two on the argument count, `[1]` on
  // conversion to string, and `"a"...` because a string cannot be spread. Their extra therefore
  // names the function but holds no error. `null` passes conversion and is refused by the call
  // itself, so it carries an error like `ns::bad`, though its summary matches that of `[1]`.
  for (const Case& c : {
           Case{"ns::ok()", "Not enough function arguments", false},
           Case{"ns::ok(\"a\", \"b\")", "Too many function arguments", false},
           Case{"ns::ok([1])", "Invalid function argument", false},
           Case{"ns::ok(\"a\"...)", "Invalid expanding argument value", false},
           Case{"ns::ok(null)", "Invalid function argument", true},
           Case{"ns::bad(\"a\")", "Error in function call", true},
       }) {
    SCOPED_TRACE(c.src);
    vyr::ValueResult r = Parse(c.src)->Value(ctx.get());
    ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
    const auto& d = *r.Diags[0];
    EXPECT_EQ(d.Summary, c.summary);
    auto extra = vyr::DiagnosticExtra<FunctionCallDiagExtra>(d);
    ASSERT_NE(extra, nullptr);
    // Takes the source up to the parenthesis: for `ns::ok()` that is the first 6 characters,
    // `ns::ok`. The extra keeps the full name, namespace included.
    const std::string name(c.src, std::string(c.src).find('('));
    EXPECT_EQ(extra->CalledFunctionName(), name);
    EXPECT_EQ(extra->FunctionCallError().has_value(), c.hasError);
    EXPECT_EQ(d.EvalContext.get(), ctx.get());
    EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal()));
  }
}

TEST(EvalCallTest, FailedCallKeepsTheFrameworkError) {
  // The error blames argument index 0, which is within the one declared parameter, so the detail
  // is worded with that parameter's name, `s`. The extra must still hold the error's own text and
  // index, not the reworded message.
  auto ctx = Funcs({{"f", Fn("", CallError::Arg(0, "nope"))}});
  vyr::ValueResult r = Parse("f(\"a\")")->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  auto extra = vyr::DiagnosticExtra<FunctionCallDiagExtra>(*r.Diags[0]);
  ASSERT_NE(extra, nullptr);
  ASSERT_TRUE(extra->FunctionCallError().has_value());
  EXPECT_EQ(extra->FunctionCallError()->Text(), "nope");
  EXPECT_EQ(extra->FunctionCallError()->ArgIndex(), std::optional<std::size_t>(0));
  EXPECT_EQ(r.Diags[0]->Detail, "Invalid value for \"s\" parameter: nope.");
}

// Diagnostics from evaluating an argument are passed on as they are; the extra is attached just to
// those the call evaluation makes itself. The error also stops the call, so no second diagnostic
// follows.
TEST(EvalCallTest, ArgumentDiagnosticsCarryNoCallExtra) {
  auto ctx = Funcs({{"f", Fn("x")}});
  vyr::ValueResult r = Parse("f(nosuch)")->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Unknown variable");
  EXPECT_EQ(vyr::DiagnosticExtra<FunctionCallDiagExtra>(*r.Diags[0]), nullptr);
}

TEST(EvalCallTest, UnknownFunctionExtraSplitsTheName) {
  auto ctx = Funcs({{"core::length", Fn("x")}});
  struct Case {
    const char* src;
    const char* name;
    const char* ns;
  };
  // The name is split at its last `::`, so `a::b::c` gives `a::b::` and `c`. The namespace keeps
  // its trailing separator, and is empty for a name without one.
  for (const Case& c : {Case{"core::lenght()", "lenght", "core::"}, Case{"lenght()", "lenght", ""},
                        Case{"a::b::c()", "c", "a::b::"}}) {
    SCOPED_TRACE(c.src);
    vyr::ValueResult r = Parse(c.src)->Value(ctx.get());
    ASSERT_EQ(r.Diags.size(), 1u);
    EXPECT_EQ(r.Diags[0]->Summary, "Call to unknown function");
    auto extra = vyr::DiagnosticExtra<FunctionCallUnknown>(*r.Diags[0]);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->CalledFunctionName(), c.name);
    EXPECT_EQ(extra->CalledFunctionNamespace(), c.ns);
    EXPECT_EQ(vyr::DiagnosticExtra<FunctionCallDiagExtra>(*r.Diags[0]), nullptr);
  }
}

TEST(EvalCallTest, LookupWalksTheChainAndTheNearestMapWins) {
  auto parent = Funcs({{"p", Fn("parent-p")}, {"both", Fn("parent-both")}});
  auto child = parent->NewChild();
  // Giving the child a map does not hide the parent's: lookup goes name by name, so `p`, absent
  // here, is still found one level up, while `both` stops at this map.
  child->Functions = vyr::EvalContext::FunctionMap{{"both", Fn("child-both")}};
  auto grandchild = child->NewChild();  // no map of its own
  for (const auto& [src, want] : std::vector<std::pair<std::string, std::string>>{
           {"p(\"a\")", "parent-p"}, {"both(\"a\")", "child-both"}}) {
    SCOPED_TRACE(src);
    vyr::ValueResult r = Parse(src)->Value(grandchild.get());
    ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
    EXPECT_EQ(r.Value.AsString(), want);
  }
}

TEST(EvalCallTest, EmptyMapAllowsCallsButFindsNothing) {
  // A map that exists but is empty gets past the "not allowed" check and fails on the name
  // instead. With no candidates to compare, the detail ends without a suggestion.
  auto ctx = Funcs({});
  vyr::ValueResult r = Parse("length(\"a\")")->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Call to unknown function");
  EXPECT_EQ(r.Diags[0]->Detail, "There is no function named \"length\".");
}

TEST(EvalCallTest, ChainWithoutFunctionMapsAllowsNoCalls) {
  auto parent = vyr::EvalContext::New(vyr::EvalContext::VariableMap{});
  auto child = parent->NewChild();
  // A null context and a chain in which no context has a map must give the same answer. The casts
  // give both list elements one type, which the loop's initializer list needs.
  for (const vyr::EvalContext* ctx : {static_cast<const vyr::EvalContext*>(nullptr),
                                      static_cast<const vyr::EvalContext*>(child.get())}) {
    vyr::ValueResult r = Parse("f()")->Value(ctx);
    ASSERT_EQ(r.Diags.size(), 1u);
    const auto& d = *r.Diags[0];
    EXPECT_EQ(d.Summary, "Function calls not allowed");
    EXPECT_EQ(d.Detail, "Functions may not be called here.");
    EXPECT_FALSE(d.Context.has_value());
    EXPECT_EQ(d.EvalContext.get(), ctx);
    EXPECT_EQ(d.Extra, nullptr);
  }
}

TEST(EvalCallTest, SpreadElementsAreLiteralsOverTheWholeArgument) {
  auto ctx = Funcs({{"f", Fn("x")}});
  // Two elements for one parameter: the surplus one is reported at the expanding argument.
  vyr::ValueResult r = Parse("f([\"a\", \"b\"]...)")->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Too many function arguments");
  // In `f(["a", "b"]...)` the bracket opens at byte 2 and the tuple ends before byte 12, so the
  // dots are left out. Each spread element takes the range of the whole tuple, hence the second
  // one is not reported at `"b"`.
  EXPECT_EQ(r.Diags[0]->Subject->Start.Byte, 2);
  EXPECT_EQ(r.Diags[0]->Subject->End.Byte, 12);
}

TEST(EvalCallTest, WarningsOfArgumentsStayBesideTheResult) {
  // A hand-built call whose argument reports a warning with its value.
  vyr::Range r0{"t.vyr", {1, 1, 0}, {1, 2, 1}};
  vyr::Diagnostics warn;
  warn.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "Careful", "Just a warning.", r0));
  auto arena = NodeArena::Create();
  auto* call = arena->Make<FunctionCallExpr>("f");
  // The argument node yields the value `a` together with the warning. A warning is not an error,
  // so evaluation goes on to make the call.
  call->Args =
      ExprList(*arena, {ExprLink(arena->Make<ExprSyntaxError>(value::StringVal("a"), warn, r0))});
  // The nodes and their packed positions belong to `arena`, which must stay alive while `call` is
  // used.
  call->NameSpan = call->OpenParenSpan = call->CloseParenSpan = arena->MutablePositions().Pack(r0);
  auto ctx = Funcs({{"f", Fn("x")}});
  vyr::ValueResult r = call->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Severity, vyr::DiagWarning);
  EXPECT_EQ(r.Value.AsString(), "x");
}

TEST(EvalCallTest, OneTreeEvaluatesFromSeveralThreads) {
  auto ctx = Funcs({{"f", Fn("x")}});
  auto expr = Parse("f(\"a\")");
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  // The threads share the tree and the parent context; each adds a child context of its own, so
  // every lookup of `f` climbs to the shared map. `t` is captured by value because the loop
  // changes it while threads run. Each thread writes just its own element of `ok`, and the counts
  // are read after the joins, so the counters need no lock.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto mine = ctx->NewChild();
      for (int i = 0; i < 200; ++i) {
        vyr::ValueResult r = expr->Value(mine.get());
        if (r.Diags.empty() && r.Value.AsString() == "x") ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
