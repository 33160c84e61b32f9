// Tests of the reuse of pure function calls: a call on the same argument values runs once,
// anything else runs as before, and the diagnostics stay those of a call that is not kept.
#include "vyr/vyrsyntax/call_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "value/function.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::CallError;
using value::Expected;
using value::TypedValue;
using value::ValueType;

// A parse diagnostic marks the test as failed without ending it, and the expression is returned
// either way.
std::shared_ptr<const Expression> Parse(const std::string& src) {
  ExpressionResult r = ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Expr;
}

// A function of `arity` string parameters whose result names how often it has run, so that a
// result handed out again shows; it fails on run `failOn` (0: never).
vyr::EvalContext::FunctionPtr Counting(bool pure, std::shared_ptr<int> runs, std::size_t arity = 1,
                                       int failOn = 0) {
  value::FunctionSpec spec;
  for (std::size_t i = 0; i < arity; ++i) {
    value::Parameter p;
    // Parameters are named by index: 0 gives `a`, 1 gives `b`.
    p.Name = std::string(1, static_cast<char>('a' + i));
    p.Type = ValueType::String();
    spec.Params.push_back(p);
  }
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  // The counter is captured by shared pointer, so several functions made with the same `runs`
  // count together and the test can read the total from outside.
  spec.Impl = [runs, failOn](std::span<const TypedValue> args, const ValueType&,
                             const value::CallInfo&) -> Expected<TypedValue, CallError> {
    // Counted before the failure check, so a failing run uses up a number: with `failOn` 1, the
    // first result handed out ends in `#2`.
    ++*runs;
    if (*runs == failOn) return CallError::Plain("this run fails");
    // Only the first argument reaches the result, so `arity` must be at least 1 for a function
    // that is really run.
    std::string text(args[0].AsString());
    text.append("#").append(std::to_string(*runs));
    return value::StringVal(text);
  };
  spec.Pure = pure;
  return value::Function::Make(std::move(spec));
}

// The context holds the one value bound to `x`, so evaluating `f(x)` repeatedly in the same
// context passes the same argument value, which is what a memo hit depends on.
std::shared_ptr<vyr::EvalContext> Context(vyr::EvalContext::FunctionMap fns, TypedValue x) {
  return vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"x", std::move(x)}}, std::move(fns));
}

std::string Text(const vyr::ValueResult& r) {
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return std::string(r.Value.AsString());
}

// The run number in the result shows reuse: a second run would give `a#2` where the test expects
// `a#1`. Two separately parsed expressions share the result because the memo is keyed by function
// and arguments, not by call site.
TEST(CallMemoTest, PureCallOnTheSameValuesRunsOnceAndGivesTheSameResult) {
  auto runs = std::make_shared<int>(0);
  auto ctx = Context({{"f", Counting(true, runs)}}, value::StringVal("a"));
  auto call = Parse("f(x)");
  auto other = Parse("f(x)");  // another call site of the same call
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#1");
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#1");
  EXPECT_EQ(Text(other->Value(ctx.get())), "a#1");
  EXPECT_EQ(*runs, 1);

  // Equal text in another value, or other text, is another call.
  auto again = Context({{"f", Counting(true, runs)}}, value::StringVal("a"));
  // This context has a function object of its own as well as a new value; sharing the counter
  // makes the new run show up as number 2.
  EXPECT_EQ(Text(call->Value(again.get())), "a#2");
  EXPECT_EQ(Text(Parse("f(\"b\")")->Value(ctx.get())), "b#3");
  EXPECT_EQ(*runs, 3);
}

// The same function, value and call as in the reuse test, with only `Pure` turned off, so the
// second evaluation has to reach the function again.
TEST(CallMemoTest, FunctionsNotPureRunOnEveryCall) {
  auto runs = std::make_shared<int>(0);
  auto ctx = Context({{"f", Counting(false, runs)}}, value::StringVal("a"));
  auto call = Parse("f(x)");
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#1");
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#2");
  EXPECT_EQ(*runs, 2);
}

// Run 1 fails and leaves nothing to reuse, so the second evaluation is run 2 and gives `a#2`. The
// third takes that kept result, which is why the counter stays at 2.
TEST(CallMemoTest, FailedCallIsNotKept) {
  auto runs = std::make_shared<int>(0);
  auto ctx = Context({{"f", Counting(true, runs, 1, 1)}}, value::StringVal("a"));
  auto call = Parse("f(x)");
  vyr::ValueResult failed = call->Value(ctx.get());
  ASSERT_EQ(failed.Diags.size(), 1u);
  EXPECT_EQ(failed.Diags[0]->Summary, "Error in function call");
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#2");
  EXPECT_EQ(Text(call->Value(ctx.get())), "a#2");
  EXPECT_EQ(*runs, 2);
}

// Evaluates each source once with a pure and once with an impure function and compares the
// diagnostic texts, including their order. A list cannot become the string parameter, and adding
// to a string that is no number fails in evaluation.
TEST(CallMemoTest, ArgumentDiagnosticsComeInArgumentOrderAsWithoutReuse) {
  // A conversion error of one argument and an evaluation error of another, in both orders.
  for (const char* src : {"f([1], 1 + \"x\")", "f(1 + \"x\", [1])", "f(x, x + 1)"}) {
    SCOPED_TRACE(src);
    std::vector<std::vector<std::string>> seen;
    for (bool pure : {true, false}) {
      auto runs = std::make_shared<int>(0);
      auto ctx = Context({{"f", Counting(pure, runs, 2)}}, value::StringVal("a"));
      vyr::ValueResult r = Parse(src)->Value(ctx.get());
      // Argument errors stop the call before the function body, whether it is pure or not.
      EXPECT_EQ(*runs, 0);
      std::vector<std::string> texts;
      for (const auto& d : r.Diags) texts.push_back(d->Summary + ": " + d->Detail);
      seen.push_back(texts);
    }
    // Without this check, two empty lists would compare equal and the test would pass with no
    // diagnostics at all.
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]);
  }
}

// Asks `Keepable` directly and evaluates nothing, so the functions never run and only their `Pure`
// flag matters.
TEST(CallMemoTest, OnlyPureCallsOfFewPrimitiveArgumentsAreKept) {
  auto runs = std::make_shared<int>(0);
  auto pure = Counting(true, runs);
  auto impure = Counting(false, runs);
  const TypedValue s = value::StringVal("a");
  const TypedValue strings = *value::ListVal({s, value::StringVal("b")});
  const TypedValue tuple = *value::TupleVal({s, value::NumberIntVal(1)});
  const TypedValue object = *value::ObjectVal({{"a", s}});
  // A tuple whose one element is a list: the element is not primitive, so nesting goes one level
  // too deep to be kept.
  const TypedValue nested = *value::TupleVal({strings});
  struct Case {
    const value::Function* fn;
    std::vector<TypedValue> args;
    bool keepable;
  };
  // An unknown string is judged by its type alone and passes, while the dynamic value has no
  // primitive or collection type and does not. The last case has five arguments, one more than
  // `kMaxArgs`.
  for (const Case& c : {
           Case{pure.get(), {s, value::NumberIntVal(2), value::True()}, true},
           Case{pure.get(), {strings, tuple}, true},
           Case{pure.get(), {value::UnknownVal(ValueType::String())}, true},
           Case{impure.get(), {s}, false},
           Case{pure.get(), {object}, false},
           Case{pure.get(), {nested}, false},
           Case{pure.get(), {value::DynamicVal()}, false},
           Case{pure.get(), {s, s, s, s, s}, false},
       }) {
    EXPECT_EQ(CallMemo::Keepable(*c.fn, c.args), c.keepable) << c.args.size();
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
