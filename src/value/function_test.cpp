/*
 * Exercises how Function::Call takes a list of arguments through its checks, the return-type rule,
 * the implementation and the checks on the result. The tests describe a function in a FunctionSpec
 * made of small lambdas, turn it into a Function with Make, call it and compare the value or the
 * error text and argument index. The lambdas report what they saw through captured pointers or
 * references to locals, so those locals have to outlive the calls. Table-driven tests share one
 * loop over named cases, while single rules get a test of their own.
 */
#include "value/function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "unicode/quote.h"
#include "value/call_testing.h"
#include "value/convert_testing.h"
#include "value/text.h"

namespace ovpolicy::value {
namespace {

using namespace ovpolicy::value::testing;  // NOLINT

// Records what the implementation and the return-type rule saw.
struct Seen {
  // Stays 0 when the call is decided before the implementation is reached, which the result alone
  // cannot always show.
  int implCalls = 0;
  int typeCalls = 0;
  // Copied out of the span handed to the implementation, so the arguments can still be inspected
  // after Call has returned.
  std::vector<TypedValue> args;
  std::vector<TypedValue> typeArgs;
};

// Leaves the Allow flags at their defaults. Under those a null is refused, an unknown or dynamic
// argument settles the result without running the implementation, and marks are taken off before
// the rules see the value. Tests that need something else set the flags on the returned parameter.
Parameter P(std::string name, ValueType t) {
  Parameter p;
  p.Name = std::move(name);
  p.Type = std::move(t);
  return p;
}

// add(a: number, b: number) → number, refined not null; the implementation adds.
std::shared_ptr<const Function> AddLike(Seen* seen, Parameter a = P("a", NumT()),
                                        Parameter b = P("b", NumT())) {
  FunctionSpec spec;
  spec.Params = {std::move(a), std::move(b)};
  // Both lambdas keep the raw pointer, so the Seen object must stay alive, at the same address,
  // for as long as the function is called.
  spec.ReturnType = [seen](std::span<const TypedValue> args,
                           const CallInfo&) -> Expected<ValueType, CallError> {
    ++seen->typeCalls;
    seen->typeArgs.assign(args.begin(), args.end());
    return NumT();
  };
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = [seen](std::span<const TypedValue> args, const ValueType&,
                     const CallInfo&) -> Expected<TypedValue, CallError> {
    ++seen->implCalls;
    seen->args.assign(args.begin(), args.end());
    // Reached with such values only when a test switches on the parameter's Allow flags. The
    // unknown is returned without a refinement, so a not-null refinement on the final result must
    // have been added by Call through RefineResult.
    if (!args[0].IsKnown() || !args[1].IsKnown() || args[0].IsNull() || args[1].IsNull()) {
      return UnknownVal(NumT());
    }
    // Addition itself can fail, as for positive plus negative infinity. The message is passed on
    // as a plain error, which names no argument, so the matching case expects no index.
    Expected<TypedValue> r = AddValues(args[0], args[1]);
    if (!r) return CallError::Plain(r.error().Message());
    return *r;
  };
  return Function::Make(std::move(spec));
}

// A function of one dynamic parameter whose implementation is given.
std::shared_ptr<const Function> WithImpl(ValueType ret, ImplRule impl) {
  FunctionSpec spec;
  Parameter p = P("v", DynT());
  // With all four permissions on, the argument arrives untouched, marks included. As no marks are
  // removed, none are put back on the result either, and a case sees just what its implementation
  // returned after the result checks.
  p.AllowNull = p.AllowUnknown = p.AllowDynamicType = p.AllowMarked = true;
  spec.Params = {p};
  spec.ReturnType = StaticReturnType(std::move(ret));
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = std::move(impl);
  return Function::Make(std::move(spec));
}

// One call of the add function. A case without a wanted value expects a failure with the given
// text, and its index is empty when the error concerns the call as a whole, such as a wrong number
// of arguments.
struct CallCase {
  std::string name;
  std::vector<TypedValue> args;
  std::optional<TypedValue> want;       // compared with RawEquals
  std::optional<std::size_t> argIndex;  // for an expected error
  std::string error;
  bool implRuns;
};

void RunCalls(const std::vector<CallCase>& cases) {
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps the count at 0 or 1. It is declared before the function,
    // whose lambdas point to it.
    Seen seen;
    std::shared_ptr<const Function> f = AddLike(&seen);
    Expected<TypedValue, CallError> got = f->Call(c.args);
    // The count is needed besides the result: the add implementation answers an unknown argument
    // with an unknown number too, so the result would look the same whether or not it ran.
    EXPECT_EQ(seen.implCalls, c.implRuns ? 1 : 0);
    ExpectCallResult(got, c.want, c.error, c.argIndex);
  }
}

TEST(FunctionTest, CallRulesInOrder) {
  // Arguments are judged from left to right, and the first error or dynamic value settles the
  // call. An unknown does not stop the scan: unknown then null fails at index 1, whereas dynamic
  // then null gives a dynamic result. When the outcome is unknown or dynamic, marks on the
  // arguments do not appear on it; they return only on a computed result, as in sensitive 1 plus 2
  // giving sensitive 3.
  RunCalls({
      {"plain call", {Num(1), Num(2)}, Num(3), std::nullopt, "", true},
      {"too few", {Num(1)}, std::nullopt, std::nullopt, "not enough arguments", false},
      {"too many",
       {Num(1), Num(2), Num(3)},
       std::nullopt,
       std::nullopt,
       "too many arguments",
       false},
      {"null after unknown",
       {UnknownVal(NumT()), NullVal(NumT())},
       std::nullopt,
       1,
       "argument must not be null",
       false},
      {"null first",
       {NullVal(NumT()), Num(1)},
       std::nullopt,
       0,
       "argument must not be null",
       false},
      {"null of dynamic is null",
       {NullVal(DynT()), Num(1)},
       std::nullopt,
       0,
       "argument must not be null",
       false},
      {"no-value", {Num(1), TypedValue()}, std::nullopt, 1, "argument must not be null", false},
      {"dynamic argument", {DynamicVal(), Num(1)}, DynamicVal(), std::nullopt, "", false},
      {"dynamic before a null",
       {DynamicVal(), NullVal(NumT())},
       DynamicVal(),
       std::nullopt,
       "",
       false},
      {"marked dynamic gives an unmarked result",
       {Sens(DynamicVal()), Num(1)},
       DynamicVal(),
       std::nullopt,
       "",
       false},
      {"wrong type", {Num(1), Str("2")}, std::nullopt, 1, "number required", false},
      {"dynamic before a later wrong type",
       {DynamicVal(), Str("2")},
       DynamicVal(),
       std::nullopt,
       "",
       false},
      {"wrong type before a later dynamic",
       {Str("1"), DynamicVal()},
       std::nullopt,
       0,
       "number required",
       false},
      {"wrong type after unknown",
       {UnknownVal(NumT()), Str("2")},
       std::nullopt,
       1,
       "number required",
       false},
      {"unknown after sensitive",
       {Sens(Num(1)), UnknownVal(NumT())},
       RefineNotNull(UnknownVal(NumT())),
       std::nullopt,
       "",
       false},
      {"unknown",
       {UnknownVal(NumT()), Num(2)},
       RefineNotNull(UnknownVal(NumT())),
       std::nullopt,
       "",
       false},
      {"unknown and sensitive",
       {Sens(UnknownVal(NumT())), Num(2)},
       RefineNotNull(UnknownVal(NumT())),
       std::nullopt,
       "",
       false},
      {"sensitive argument", {Sens(Num(1)), Num(2)}, Sens(Num(3)), std::nullopt, "", true},
      {"implementation error",
       {NumberVal(Number::PositiveInfinity()), NumberVal(Number::NegativeInfinity())},
       std::nullopt,
       std::nullopt,
       "can't compute sum of opposing infinities",
       true},
  });
}

TEST(FunctionTest, MarksAreRemovedDeeplyAndCollected) {
  Seen seen;
  Parameter any = P("a", DynT());
  Parameter keep = P("b", DynT());
  // This parameter receives its marks as they are, so carrying them over to the result becomes the
  // implementation's business rather than that of Call.
  keep.AllowMarked = true;
  FunctionSpec spec;
  spec.Params = {any, keep};
  spec.ReturnType = [&seen](std::span<const TypedValue> args,
                            const CallInfo& info) -> Expected<ValueType, CallError> {
    seen.typeArgs.assign(args.begin(), args.end());
    // The flag tells that the caller's argument had marks, whether or not they were removed before
    // the rule ran. Here the marks sit on list elements, so marks deep inside a value count as
    // well.
    EXPECT_TRUE(info.ArgMarked(0));
    EXPECT_TRUE(info.ArgMarked(1));
    return StrT();
  };
  spec.Impl = [&seen](std::span<const TypedValue> args, const ValueType&,
                      const CallInfo&) -> Expected<TypedValue, CallError> {
    seen.args.assign(args.begin(), args.end());
    return Str("r");
  };
  std::shared_ptr<const Function> f = Function::Make(spec);
  // A mark different from the sensitive one lets the result show which of the two arguments its
  // marks came from.
  Mark other(kValueMark, "Other");
  TypedValue deep = L({Sens(Str("x"))});
  TypedValue kept = L({Str("y").Mark(other)});
  Expected<TypedValue, CallError> got = f->Call(std::vector<TypedValue>{deep, kept});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The unmarked argument reached both rules; the marked one arrived as given.
  ASSERT_EQ(seen.args.size(), 2u);
  EXPECT_TRUE(seen.args[0].RawEquals(L({Str("x")})));
  EXPECT_TRUE(seen.typeArgs[0].RawEquals(L({Str("x")})));
  EXPECT_TRUE(seen.args[1].RawEquals(kept));
  // Only the removed marks go on the result.
  EXPECT_TRUE(got->RawEquals(Sens(Str("r")))) << got->DebugString();
}

// Only an argument that is itself unknown short-circuits the call. A known list is handed over
// even when one of its elements is unknown, and its length is then still a known 2.
TEST(FunctionTest, KnownListWithUnknownElementReachesTheImplementation) {
  int calls = 0;
  FunctionSpec spec;
  spec.Params = {P("list", ListT(StrT()))};
  spec.ReturnType = StaticReturnType(NumT());
  spec.Impl = [&calls](std::span<const TypedValue> args, const ValueType&,
                       const CallInfo&) -> Expected<TypedValue, CallError> {
    ++calls;
    return args[0].Length();
  };
  std::shared_ptr<const Function> f = Function::Make(spec);
  Expected<TypedValue, CallError> got =
      f->Call(std::vector<TypedValue>{L({Str("a"), UnknownVal(StrT())})});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(got->RawEquals(Num(2)));
}

TEST(FunctionTest, PermissionsPassValuesThrough) {
  Seen seen;
  Parameter a = P("a", NumT());
  // Only the first parameter is relaxed; the second keeps the default rules and is given a plain
  // number throughout.
  a.AllowNull = a.AllowUnknown = a.AllowDynamicType = true;
  std::shared_ptr<const Function> f = AddLike(&seen, a);
  for (const TypedValue& arg : {NullVal(NumT()), UnknownVal(NumT()), DynamicVal()}) {
    SCOPED_TRACE(arg.DebugString());
    // The record is reset in place because the function holds a pointer to this very object.
    // Without the reset the count would grow to 2 and 3 in the later rounds.
    seen = Seen();
    Expected<TypedValue, CallError> got = f->Call(std::vector<TypedValue>{arg, Num(1)});
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(seen.implCalls, 1);
    EXPECT_TRUE(seen.args[0].RawEquals(arg));
    // The implementation's unknown result is refined not null.
    EXPECT_TRUE(got->RawEquals(RefineNotNull(UnknownVal(NumT())))) << got->DebugString();
  }
  // The no-value is still refused where null is allowed.
  Expected<TypedValue, CallError> none = f->Call(std::vector<TypedValue>{TypedValue(), Num(1)});
  ASSERT_FALSE(none.has_value());
  // The wording differs from that for a parameter that refuses null, where the same no-value gives
  // "argument must not be null".
  EXPECT_EQ(none.error().Text(), "a value is required");
  EXPECT_EQ(none.error().ArgIndex(), 0u);
}

TEST(FunctionTest, VariadicParameter) {
  FunctionSpec spec;
  spec.Params = {P("sep", StrT())};
  spec.VarParam = P("parts", StrT());
  spec.ReturnType = StaticReturnType(StrT());
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const CallInfo&) -> Expected<TypedValue, CallError> {
    std::string out;
    // Index 0 is the separator, so the parts start at 1 and a separator goes in front of each part
    // from index 2 on. For "-", "a", "b", "c" the text grows from "a" to "a-b" to "a-b-c".
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (i > 1) out += args[0].AsString();
      out += args[i].AsString();
    }
    return Str(out);
  };
  std::shared_ptr<const Function> f = Function::Make(spec);
  Expected<TypedValue, CallError> got =
      f->Call(std::vector<TypedValue>{Str("-"), Str("a"), Str("b"), Str("c")});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->RawEquals(Str("a-b-c")));
  // The variadic parameter may match no argument at all: the loop does not run and the result is
  // the empty string.
  Expected<TypedValue, CallError> only = f->Call(std::vector<TypedValue>{Str("-")});
  ASSERT_TRUE(only.has_value());
  EXPECT_TRUE(only->RawEquals(Str("")));
  Expected<TypedValue, CallError> bad =
      f->Call(std::vector<TypedValue>{Str("-"), Str("a"), NullVal(StrT())});
  ASSERT_FALSE(bad.has_value());
  // The index counts over the whole argument list, separator included, so the second part is
  // reported as 2.
  EXPECT_EQ(bad.error().ArgIndex(), 2u);
  EXPECT_EQ(bad.error().Text(), "argument must not be null");
  // An index past the fixed parameters resolves to the variadic one, even though Params still
  // lists the separator alone.
  ASSERT_NE(f->ParamFor(5), nullptr);
  EXPECT_EQ(f->ParamFor(5)->Name, "parts");
  EXPECT_EQ(f->Params().size(), 1u);
  EXPECT_EQ(f->VarParam()->Name, "parts");
}

TEST(FunctionTest, PlainAndMarkedCallsAgree) {
  // join(sep, parts...): a null part is allowed and skipped; the part "bad" is refused with
  // its text quoted the way the library's functions quote. Arguments without marks or
  // unknowns are handed over as they are; the others are unmarked first or give an unknown,
  // and both must give the same value and the same diagnostics apart from the marks.
  std::vector<TypedValue> seen;
  std::vector<std::size_t> seenMarked;
  FunctionSpec spec;
  spec.Params = {P("sep", StrT())};
  spec.VarParam = P("parts", StrT());
  // Only the parts may be null. The separator keeps the default, so a null there is refused before
  // the implementation runs.
  spec.VarParam->AllowNull = true;
  spec.ReturnType = StaticReturnType(StrT());
  spec.Impl = [&](std::span<const TypedValue> args, const ValueType&,
                  const CallInfo& info) -> Expected<TypedValue, CallError> {
    seen.assign(args.begin(), args.end());
    for (std::size_t i = 0; i < info.size(); ++i) {
      if (info.ArgMarked(i)) seenMarked.push_back(i);
    }
    std::string out;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Nulls are skipped before their text is read.
      if (args[i].IsNull()) continue;
      if (args[i].AsString() == "bad") {
        // Show returns its second argument for an unmarked argument and a fixed placeholder for a
        // marked one. Quoting comes afterwards, so the placeholder ends up in quotes as well and
        // both messages have the same form.
        return CallError::Arg(i, "cannot join " + unicode::Quote(info.Show(i, "bad")));
      }
      // The separator depends on whether there is output yet, not on the index, so skipped nulls
      // add none: "-", "a", null gives "a".
      if (!out.empty()) out += args[0].AsString();
      out += args[i].AsString();
    }
    return Str(out);
  };
  std::shared_ptr<const Function> f = Function::Make(spec);

  // Besides the outcome, a case fixes the values the implementation should receive, already
  // without marks, and the indexes that CallInfo should report as marked.
  struct Case {
    std::string name;
    std::vector<TypedValue> args;
    std::optional<TypedValue> want;
    std::optional<std::size_t> argIndex;
    std::string error;
    std::vector<TypedValue> implSees;  // empty: the implementation does not run
    std::vector<std::size_t> marked;
  };
  const TypedValue dash = Str("-"), a = Str("a"), b = Str("b"), bad = Str("bad");
  // The spec sets no RefineResult, so the unknown results are expected without the not-null
  // refinement that the add function gives. An unknown part that is sensitive yields the same
  // unmarked unknown as a plain one.
  const std::vector<Case> cases = {
      {"plain", {dash, a, b}, Str("a-b"), {}, "", {dash, a, b}, {}},
      {"plain with a null part",
       {dash, a, NullVal(StrT())},
       Str("a"),
       {},
       "",
       {dash, a, NullVal(StrT())},
       {}},
      {"sensitive part", {dash, a, Sens(b)}, Sens(Str("a-b")), {}, "", {dash, a, b}, {2}},
      {"sensitive separator", {Sens(dash), a, b}, Sens(Str("a-b")), {}, "", {dash, a, b}, {0}},
      {"plain refused part", {dash, bad}, {}, 1, "cannot join \"bad\"", {dash, bad}, {}},
      {"sensitive refused part",
       {dash, Sens(bad)},
       {},
       1,
       "cannot join \"(sensitive value)\"",
       {dash, bad},
       {1}},
      {"unknown part", {dash, a, UnknownVal(StrT())}, UnknownVal(StrT()), {}, "", {}, {}},
      {"sensitive unknown part",
       {dash, Sens(UnknownVal(StrT()))},
       UnknownVal(StrT()),
       {},
       "",
       {},
       {}},
      {"wrong-typed part", {dash, a, Num(1)}, {}, 2, "string required", {}, {}},
      {"sensitive wrong-typed part", {dash, Sens(Num(1))}, {}, 1, "string required", {}, {}},
      {"null separator", {NullVal(StrT()), a}, {}, 0, "argument must not be null", {}, {}},
      {"dynamic part", {dash, DynamicVal()}, DynamicVal(), {}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are written only when the implementation runs, and the marked indexes are
    // appended. Left uncleared, values from an earlier case would fail the cases that expect no
    // run.
    seen.clear();
    seenMarked.clear();
    ExpectCallResult(f->Call(c.args), c.want, c.error, c.argIndex);
    // ASSERT stops here on a mismatch, since the loop uses the index of one vector to read the
    // other.
    ASSERT_EQ(seen.size(), c.implSees.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_TRUE(seen[i].RawEquals(c.implSees[i])) << i << ": " << seen[i].DebugString();
    }
    EXPECT_EQ(seenMarked, c.marked);
  }
}

TEST(FunctionTest, ResultChecks) {
  // Pairs a declared return type with an implementation whose result fits it, can be converted to
  // it or breaks it. An exception thrown by the implementation has to come back as an error, not
  // escape from Call.
  struct ResultCase {
    std::string name;
    ValueType ret;
    ImplRule impl;
    std::optional<TypedValue> want;
    std::string error;
  };
  std::vector<ResultCase> cases = {
      {"unsuitable object", ObjT({{"a", StrT()}}),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return EmptyObjectVal();
       },
       std::nullopt, "function returned an unsuitable value: attribute \"a\" is required"},
      {"throws", StrT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         throw std::runtime_error("boom");
       },
       std::nullopt, "internal error in function implementation: boom"},
      {"misuse", StrT(),
       [](std::span<const TypedValue> args, const auto&,
          const auto&) -> Expected<TypedValue, CallError> {
         // The argument still carries its mark because WithImpl allows marked values.
         return Str(args[0].AsString());  // a marked argument: MisuseError
       },
       std::nullopt, ""},
      {"no value", StrT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return TypedValue();
       },
       std::nullopt, "function returned no value"},
      {"converted result", StrT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> { return Num(5); },
       Str("5"), ""},
      {"unconvertible result", NumT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return L({Num(5)});
       },
       std::nullopt, "function returned an unsuitable value: number required"},
      {"dynamic return type takes anything", DynT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return L({Num(5)});
       },
       L({Num(5)}), ""},
      {"unknown result refined", StrT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return UnknownVal(StrT());
       },
       RefineNotNull(UnknownVal(StrT())), ""},
      {"plain error passes through", StrT(),
       [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
         return CallError::Arg(0, "bad input");
       },
       std::nullopt, "bad input"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const Function> f = WithImpl(c.ret, c.impl);
    // One sensitive argument serves all the cases. Its mark is not expected on the results, since
    // the parameter accepts marks and Call removed none: the number 5 becomes the plain string
    // "5".
    Expected<TypedValue, CallError> got = f->Call(std::vector<TypedValue>{Sens(Str("x"))});
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_TRUE(got->RawEquals(*c.want)) << got->DebugString();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << got->DebugString();
    // The text after the prefix comes from the exception, so only the prefix is compared.
    // Searching backwards from position 0 can match nowhere but at the start, which makes this a
    // starts-with test. No argument index is expected, as the failure lies in the implementation.
    if (c.name == "misuse") {
      EXPECT_EQ(got.error().Text().rfind("internal error in function implementation: ", 0), 0u)
          << got.error().Text();
      EXPECT_FALSE(got.error().ArgIndex().has_value());
    } else {
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(FunctionTest, ReturnTypeRuleErrors) {
  FunctionSpec spec;
  spec.Params = {P("a", StrT())};
  spec.ReturnType = [](std::span<const TypedValue>,
                       const CallInfo&) -> Expected<ValueType, CallError> {
    return CallError::Arg(0, "cannot tell the type");
  };
  int calls = 0;
  spec.Impl = [&calls](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
    ++calls;
    return Str("");
  };
  std::shared_ptr<const Function> f = Function::Make(spec);
  Expected<TypedValue, CallError> got = f->Call(std::vector<TypedValue>{Str("x")});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().ArgIndex(), 0u);
  EXPECT_EQ(got.error().Text(), "cannot tell the type");
  // An error from the return-type rule ends the call, so the implementation must not have run.
  EXPECT_EQ(calls, 0);
  // Asking for the type alone goes through the same rule and must report the same error as a full
  // call.
  Expected<ValueType, CallError> rt = f->ReturnType(std::vector<TypedValue>{Str("x")});
  ASSERT_FALSE(rt.has_value());
  EXPECT_EQ(rt.error().Text(), "cannot tell the type");
}

TEST(FunctionTest, SensitiveArgumentsAreNotQuoted) {
  // A parser in the style of the library's functions: it quotes its input through Show.
  FunctionSpec spec;
  spec.Params = {P("text", StrT())};
  spec.ReturnType = StaticReturnType(NumT());
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const CallInfo& info) -> Expected<TypedValue, CallError> {
    Expected<Number> n = Number::Parse(args[0].AsString());
    if (n) return NumberVal(*n);
    // The implementation sees the bare text even when the caller's argument was sensitive, so the
    // value itself no longer tells that it must not be shown. Going through Show with the
    // argument's index is what keeps it out of the message.
    return CallError::Arg(0, "cannot parse " + unicode::Quote(info.Show(0, args[0].AsString())) +
                                 " as a base 10 integer");
  };
  std::shared_ptr<const Function> f = Function::Make(spec);
  Expected<TypedValue, CallError> plain = f->Call(std::vector<TypedValue>{Str("zz")});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Text(), "cannot parse \"zz\" as a base 10 integer");
  Expected<TypedValue, CallError> secret = f->Call(std::vector<TypedValue>{Sens(Str("zz"))});
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().Text(), "cannot parse \"(sensitive value)\" as a base 10 integer");
  // On success the removed mark returns on the result, so sensitive "12" parses to sensitive 12.
  Expected<TypedValue, CallError> ok = f->Call(std::vector<TypedValue>{Sens(Str("12"))});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->RawEquals(Sens(Num(12))));
}

TEST(FunctionTest, UnsuitableResultDoesNotQuoteMarkedKeys) {
  // The implementation gets the map unmarked and hands it back against a return type that
  // its element does not convert to.
  FunctionSpec spec;
  spec.Params = {P("m", MapT(StrT()))};
  spec.ReturnType = StaticReturnType(MapT(NumT()));
  // Returning the map unchanged makes the conversion to a map of numbers fail on "x", inside Call
  // and after the implementation has finished.
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const CallInfo&) -> Expected<TypedValue, CallError> { return args[0]; };
  std::shared_ptr<const Function> f = Function::Make(spec);
  TypedValue m = M({{"secret-key", Str("x")}});
  Expected<TypedValue, CallError> plain = f->Call(std::vector<TypedValue>{m});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Text(),
            "function returned an unsuitable value: element \"secret-key\": a number is required");
  Expected<TypedValue, CallError> secret = f->Call(std::vector<TypedValue>{Sens(m)});
  ASSERT_FALSE(secret.has_value());
  // The returned map has no marks of its own by then, so the message must depend on the marks
  // taken off the argument. The key is left out and only the word "element" remains.
  EXPECT_EQ(secret.error().Text(),
            "function returned an unsuitable value: element: a number is required");
}

TEST(FunctionTest, CallInfo) {
  CallInfo info(3);
  EXPECT_FALSE(info.AnyArgMarked());
  info.SetArgMarked(1);
  EXPECT_TRUE(info.AnyArgMarked());
  EXPECT_FALSE(info.ArgMarked(0));
  EXPECT_TRUE(info.ArgMarked(1));
  // An index beyond the three arguments counts as unmarked instead of failing.
  EXPECT_FALSE(info.ArgMarked(7));
  EXPECT_EQ(info.Show(0, "abc"), "abc");
  // Only the marked index gets the placeholder; index 0 shows its text although another argument
  // is marked.
  EXPECT_EQ(info.Show(1, "abc"), "(sensitive value)");
  EXPECT_EQ(info.size(), 3u);
}

TEST(FunctionTest, MakeRefusesIncompleteSpecs) {
  FunctionSpec noImpl;
  noImpl.ReturnType = StaticReturnType(StrT());
  EXPECT_THROW(Function::Make(noImpl), MisuseError);
  FunctionSpec noType;
  noType.Impl = [](auto, const auto&, const auto&) -> Expected<TypedValue, CallError> {
    return Str("");
  };
  EXPECT_THROW(Function::Make(noType), MisuseError);
  // Starts from the spec that has an implementation and adds a return type, so the nil parameter
  // type is the only thing left for Make to refuse.
  FunctionSpec nilParam = noType;
  nilParam.ReturnType = StaticReturnType(StrT());
  nilParam.Params = {P("x", ValueType())};
  EXPECT_THROW(Function::Make(nilParam), MisuseError);
}

}  // namespace
}  // namespace ovpolicy::value
