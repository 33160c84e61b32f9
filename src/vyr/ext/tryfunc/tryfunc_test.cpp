// Tests of the expression capsule types and of try and can, called through native-syntax
// function calls.
#include "vyr/ext/tryfunc/tryfunc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>

#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/ext/customdecode/customdecode.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::ext::tryfunc {
namespace {

namespace cd = vyr::ext::customdecode;
using value::CallError;
using value::Expected;
using value::TypedValue;

vyr::ExpressionPtr Parse(const std::string& src) {
  auto r = vyr::vyrsyntax::ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Expr;
}

std::shared_ptr<vyr::EvalContext> Context(vyr::EvalContext::VariableMap vars = {},
                                          vyr::EvalContext::FunctionMap extra = {}) {
  // Assigned after the caller's functions arrive, so try and can replace any entries of the same
  // names in extra.
  extra["try"] = TryFunc();
  extra["can"] = CanFunc();
  return vyr::EvalContext::New(std::move(vars), std::move(extra));
}

TEST(CustomDecodeTest, DecodersOnlyForTheTwoExpressionTypes) {
  // Has the same friendly name as the real closure type but empty hooks, so a lookup that went by
  // the name would wrongly find a decoder for it.
  auto foreign = value::ValueType::Capsule(
      value::CapsuleType::Make("expression closure", "other.Closure", value::CapsuleOps{}));
  EXPECT_FALSE(cd::CustomExpressionDecoderForType(value::ValueType::String()));
  EXPECT_FALSE(
      cd::CustomExpressionDecoderForType(value::ValueType::List(value::ValueType::String())));
  EXPECT_FALSE(cd::CustomExpressionDecoderForType(foreign));
  EXPECT_TRUE(cd::CustomExpressionDecoderForType(cd::ExpressionType()));
  EXPECT_TRUE(cd::CustomExpressionDecoderForType(cd::ExpressionClosureType()));
  EXPECT_EQ(cd::ExpressionType().CapsuleTypeOf()->Name(), "expression");
  EXPECT_EQ(cd::ExpressionClosureType().CapsuleTypeOf()->Name(), "expression closure");
  EXPECT_EQ(cd::ExpressionClosureType().CapsuleTypeOf()->TypeLiteral(),
            "customdecode.ExpressionClosureType");
}

// Runs the decoder directly, without a function call around it, to check what it captures before
// anything is evaluated.
TEST(CustomDecodeTest, ClosureDecoderKeepsExpressionAndContext) {
  auto ctx = Context({{"x", value::StringVal("hello")}});
  auto expr = Parse("x");
  auto decoder = cd::CustomExpressionDecoderForType(cd::ExpressionClosureType());
  vyr::ValueResult r = (*decoder)(expr, ctx.get());
  EXPECT_TRUE(r.Diags.empty());
  auto closure = cd::ExpressionClosureFromVal(r.Value);
  EXPECT_EQ(closure->Expression, expr);
  // The decoder got only a raw pointer; the same address here shows that the closure refers to the
  // original context and not to a copy.
  EXPECT_EQ(closure->EvalContext.get(), ctx.get());
  EXPECT_EQ(closure->Value().Value.AsString(), "hello");
}

TEST(CustomDecodeTest, RawEqualityOfCapsules) {
  auto a = Parse("x + 1");
  // A second parse gives a separate tree, so equality with it cannot come from comparing pointers
  // and has to come from ExpressionsEqual.
  auto sameText = Parse("x + 1");
  auto other = Parse("x + 2");
  EXPECT_TRUE(cd::ExpressionVal(a).RawEquals(cd::ExpressionVal(a)));
  EXPECT_TRUE(cd::ExpressionVal(a).RawEquals(cd::ExpressionVal(sameText)));
  EXPECT_FALSE(cd::ExpressionVal(a).RawEquals(cd::ExpressionVal(other)));

  auto c1 = Context();
  // Same contents as c1 but another object, which is enough to make the closures differ.
  auto c2 = Context();
  auto closure = [](vyr::ExpressionPtr e, std::shared_ptr<vyr::EvalContext> c) {
    auto cl = std::make_shared<cd::ExpressionClosure>();
    cl->Expression = std::move(e);
    cl->EvalContext = std::move(c);
    return cd::ExpressionClosureVal(cl);
  };
  EXPECT_TRUE(closure(a, c1).RawEquals(closure(sameText, c1)));
  EXPECT_FALSE(closure(a, c1).RawEquals(closure(a, c2)));
  EXPECT_FALSE(closure(a, c1).RawEquals(closure(other, c1)));
}

TEST(CustomDecodeTest, ClosureFromUnsuitableValueIsMisuse) {
  auto ctx = Context();
  auto closure = std::make_shared<cd::ExpressionClosure>();
  closure->Expression = Parse("1");
  closure->EvalContext = ctx;
  const TypedValue good = cd::ExpressionClosureVal(closure);
  // The pointer that comes back is the one put in: unwrapping does not copy the closure.
  EXPECT_EQ(cd::ExpressionClosureFromVal(good).get(), closure.get());
  // Only the string case fails the type check. The unknown, null and marked cases have the closure
  // type, so each gets past that check and reaches the later one whose message it expects.
  struct Case {
    const char* name;
    TypedValue v;
    const char* message;
  } cases[] = {
      {"string", value::StringVal("x"), "value is not of ExpressionClosureType"},
      {"unknown", value::UnknownVal(cd::ExpressionClosureType()),
       "ExpressionClosureFromVal of an unknown or null value"},
      {"null", value::NullVal(cd::ExpressionClosureType()),
       "ExpressionClosureFromVal of an unknown or null value"},
      {"marked", good.Mark(value::SensitiveMark()), "ExpressionClosureFromVal of a marked value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      cd::ExpressionClosureFromVal(c.v);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test through the framework.
      ADD_FAILURE() << "no MisuseError";
    } catch (const value::MisuseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TryTest, UnknownClosureFromADirectCallIsAnInternalErrorOfTheCall) {
  // A caller of the function framework (not the language) may pass an unknown closure; the
  // return-type rule then reads it, and the call fails instead of the process.
  const TypedValue unknown = value::UnknownVal(cd::ExpressionClosureType());
  auto r = TryFunc()->Call(std::span<const TypedValue>(&unknown, 1));
  // Stops the test here on an unexpected success, since the next check reads the error.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "internal error in function implementation: ExpressionClosureFromVal of an unknown "
            "or null value");
  // can does not read an unknown argument: its result is an unknown bool.
  auto c = CanFunc()->Call(std::span<const TypedValue>(&unknown, 1));
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->IsKnown());
  EXPECT_EQ(c->Type(), value::ValueType::Bool());
}

// The positions follow from the source text: "try(" fills columns 1 to 4, so nosuch starts at 5
// and ends before 11. After the comma and the space, nosuch2 starts at 13 and ends before 20.
TEST(TryTest, FailureTextListsEveryDiagnostic) {
  auto ctx = Context();
  vyr::ValueResult r = Parse("try(nosuch, nosuch2)")->Value(ctx.get());
  // The two failures are folded into the detail of one diagnostic about the call. Its "Call to
  // function" prefix and the closing full stop are not part of what FailureText builds.
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Detail,
            "Call to function \"try\" failed: no expression succeeded:\n"
            "- Unknown variable (at t.vyr:1,5-11)\n"
            "  There is no variable named \"nosuch\".\n"
            "- Unknown variable (at t.vyr:1,13-20)\n"
            "  There is no variable named \"nosuch2\".\n"
            "\n"
            "At least one expression must produce a successful result.");
}

TEST(TryTest, FailureTextOfDiagnosticsWithoutSubjectAndOfWarnings) {
  // A hand-built try(arg) whose argument reports a warning and an error without a subject.
  vyr::Range r0{"t.vyr", {1, 1, 0}, {1, 2, 1}};
  // The warning has the range r0 and prints "(at t.vyr:1,1-2)"; the error has none and prints its
  // summary alone. The error makes the argument fail, and the warning is still listed, in its
  // original order.
  vyr::Diagnostics diags;
  diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "Careful", "A warning.", r0));
  diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Broken", "No subject here."));
  auto arena = vyr::vyrsyntax::NodeArena::Create();
  auto* call = arena->Make<vyr::vyrsyntax::FunctionCallExpr>("try");
  call->Args = vyr::vyrsyntax::ExprList(
      *arena, {vyr::vyrsyntax::ExprLink(
                  arena->Make<vyr::vyrsyntax::ExprSyntaxError>(value::DynamicVal(), diags, r0))});
  // No parser ran, so the spans of the name and the parentheses are filled in by hand, all with
  // the same range.
  call->NameSpan = call->OpenParenSpan = call->CloseParenSpan = arena->MutablePositions().Pack(r0);
  auto ctx = Context();
  vyr::ValueResult r = call->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Detail,
            "Call to function \"try\" failed: no expression succeeded:\n"
            "- Careful (at t.vyr:1,1-2)\n"
            "  A warning.\n"
            "- Broken\n"
            "  No subject here.\n"
            "\n"
            "At least one expression must produce a successful result.");
}

// A function counting its calls in `calls`, for the evaluation counts of try and can.
vyr::EvalContext::FunctionPtr Counter(std::atomic<int>& calls) {
  value::FunctionSpec spec;
  spec.ReturnType = value::StaticReturnType(value::ValueType::String());
  // Captures the counter by reference, so it must outlive the function. The return type is static,
  // which means that only runs of the implementation are counted.
  spec.Impl = [&calls](std::span<const TypedValue>, const value::ValueType&,
                       const value::CallInfo&) -> Expected<TypedValue, CallError> {
    ++calls;
    return value::StringVal("counted");
  };
  return value::Function::Make(std::move(spec));
}

TEST(TryTest, StopsAtTheFirstSuccess) {
  std::atomic<int> calls{0};
  auto ctx =
      Context({{"u", value::UnknownVal(value::ValueType::String())}}, {{"count", Counter(calls)}});
  // An unknown success stops the search: count() is never evaluated.
  vyr::ValueResult r = Parse("try(u, count())")->Value(ctx.get());
  // u is an unknown string, yet the result is an unknown of the dynamic type, because RunTry
  // replaces a value that is not wholly known.
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal()));
  EXPECT_EQ(calls.load(), 0);
  // A known success is evaluated once: the return-type rule hands its result over.
  r = Parse("try(nosuch, count(), count())")->Value(ctx.get());
  EXPECT_EQ(r.Value.AsString(), "counted");
  EXPECT_EQ(calls.load(), 1);
}

TEST(TryTest, NestedCallsEvaluateTheirExpressionsOnce) {
  // Each case nests calls around one count(). If every try evaluated its argument twice, 16 levels
  // would run it 2^16 = 65536 times, and the 8 try levels of the mixed case 2^8 = 256 times; the
  // expected number is 1 throughout.
  struct Case {
    const char* name;
    const char* open;  // one nesting level, repeated
    const char* close;
    int depth;
    const char* want;  // the text of the result
  } cases[] = {
      {"try", "try(", ")", 16, "counted"},
      {"try after a failure", "try(nosuch, ", ")", 16, "counted"},
      {"can inside try", "try(can(", "))", 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    auto ctx = Context({}, {{"count", Counter(calls)}});
    std::string src;
    for (int i = 0; i < c.depth; ++i) src += c.open;
    src += "count()";
    for (int i = 0; i < c.depth; ++i) src += c.close;
    vyr::ValueResult r = Parse(src)->Value(ctx.get());
    EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
    // An empty want stands for the case with can, whose result is the bool true and not a string.
    if (*c.want != '\0') {
      EXPECT_EQ(r.Value.AsString(), c.want);
    } else {
      EXPECT_TRUE(r.Value.RawEquals(value::True()));
    }
    EXPECT_EQ(calls.load(), 1);
  }
}

TEST(TryTest, ResultOfTheSingleEvaluationIsReturned) {
  // A function whose result type alternates: string on odd calls, number on even ones. Each
  // call of try evaluates it once and returns that value, whatever type it has.
  std::atomic<int> calls{0};
  value::FunctionSpec spec;
  // The declared type is dynamic, so the actual type is known only once the function has run.
  // Evaluating separately for the type and for the value could therefore pair a string type with a
  // number.
  spec.ReturnType = value::StaticReturnType(value::ValueType::Dynamic());
  spec.Impl = [&calls](std::span<const TypedValue>, const value::ValueType&,
                       const value::CallInfo&) -> Expected<TypedValue, CallError> {
    if (++calls % 2 == 1) return value::StringVal("1");
    return value::NumberIntVal(1);
  };
  auto ctx = Context({}, {{"flip", value::Function::Make(std::move(spec))}});
  auto expr = Parse("try(flip())");
  // The counter goes to 1, which is odd, so the result is the string "1". The second evaluation of
  // the same expression below raises it to 2 and gives the number 1.
  vyr::ValueResult r = expr->Value(ctx.get());
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_TRUE(r.Value.RawEquals(value::StringVal("1")));
  r = expr->Value(ctx.get());
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_TRUE(r.Value.RawEquals(value::NumberIntVal(1)));
  // Two evaluations of try made two calls in total. It also shows that the kept result belongs to
  // a single call and is not reused by the next one.
  EXPECT_EQ(calls.load(), 2);
}

// The argument succeeds with a sensitive value, and can still answers with a plain true, since it
// returns a new bool and not anything derived from that value. The count of 1 shows that its
// return type is settled without evaluating the argument.
TEST(CanTest, EvaluatesOnceAndNeverMarks) {
  std::atomic<int> calls{0};
  value::FunctionSpec spec;
  spec.ReturnType = value::StaticReturnType(value::ValueType::String());
  spec.Impl = [&calls](std::span<const TypedValue>, const value::ValueType&,
                       const value::CallInfo&) -> Expected<TypedValue, CallError> {
    ++calls;
    return value::StringVal("s").Mark(value::SensitiveMark());
  };
  auto ctx = Context({}, {{"secret", value::Function::Make(std::move(spec))}});
  vyr::ValueResult r = Parse("can(secret())")->Value(ctx.get());
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_TRUE(r.Value.RawEquals(value::True()));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace ovpolicy::vyr::ext::tryfunc
