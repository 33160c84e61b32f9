/*
 * Exercises the value library through its public constructors, accessors and operators, without
 * reaching into the nodes behind the handles. Small helpers build the strings and whole numbers
 * that the cases reuse, and each test makes its own values, so the tests can run in any order.
 * RawEquals is used where two values must match exactly, Equals for language equality, and
 * DebugString where type, order and marks must show in one text. Two kinds of failure are kept
 * apart: unsuitable data comes back as the error of an Expected, while calling an operation on a
 * value it does not accept throws MisuseError.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value/refine.h"

namespace ovpolicy::value {
namespace {

const ValueType& S() { return ValueType::String(); }
const ValueType& N() { return ValueType::Number(); }
const Mark& Sens() { return SensitiveMark(); }

// Goes through StringVal, so the text is normalised to NFC: a decomposed argument is already
// composed by the time a case uses it.
TypedValue Str(std::string_view s) { return StringVal(s); }
TypedValue Int(std::int64_t i) { return NumberIntVal(i); }

// A null counts as known, and the no-value counts as known, null and wholly known at once. Marks
// change none of these answers. The list row separates the two kinds of knowing: the list itself
// is known, but its unknown element keeps it from being wholly known.
TEST(TypedValueTest, StatesTable) {
  struct Case {
    const char* name;
    TypedValue v;
    bool known, null, noValue, wholly;
    ValueType type;
  } cases[] = {
      {"no-value", TypedValue(), true, true, true, true, ValueType()},
      {"string", Str("x"), true, false, false, true, S()},
      {"null string", NullVal(S()), true, true, false, true, S()},
      {"null dynamic", NullVal(ValueType::Dynamic()), true, true, false, true,
       ValueType::Dynamic()},
      {"unknown number", UnknownVal(N()), false, false, false, false, N()},
      {"dynamic", DynamicVal(), false, false, false, false, ValueType::Dynamic()},
      {"marked unknown", UnknownVal(N()).Mark(Sens()), false, false, false, false, N()},
      {"marked null", NullVal(N()).Mark(Sens()), true, true, false, true, N()},
      {"list with unknown", ListVal({Str("a"), UnknownVal(S())}).value(), true, false, false, false,
       ValueType::List(S())},
  };
  for (const Case& c : cases) {
    // The rows share the same five checks, so the trace is what tells a failure's row apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.IsKnown(), c.known);
    EXPECT_EQ(c.v.IsNull(), c.null);
    EXPECT_EQ(c.v.IsNoValue(), c.noValue);
    EXPECT_EQ(c.v.IsWhollyKnown(), c.wholly);
    EXPECT_EQ(c.v.Type(), c.type);
  }
}

// Only values held in the handle itself release nothing when dropped; every value that
// lives in a node (shared statics, marked or large numbers and strings included) does.
TEST(TypedValueTest, HoldsNothingToReleaseOnlyWithoutANode) {
  // Size does not decide the answer: INT64_MAX sits in the handle, while the empty string and the
  // empty list still need a node. Adding a mark moves an inline bool or number into a node, so the
  // marked rows flip to false. The null of Nil is the no-value and holds nothing.
  struct Case {
    const char* name;
    TypedValue v;
    bool nothing;
  } cases[] = {
      {"no-value", TypedValue(), true},
      {"true", BoolVal(true), true},
      {"false", BoolVal(false), true},
      {"zero", Int(0), true},
      {"negative", Int(-42), true},
      {"largest whole number", Int(INT64_MAX), true},
      {"null of Nil", NullVal(ValueType()), true},
      {"fraction", NumberFloatVal(2.5), false},
      {"string", Str("x"), false},
      {"empty string", Str(""), false},
      {"null dynamic", NullVal(ValueType::Dynamic()), false},
      {"null string", NullVal(S()), false},
      {"dynamic", DynamicVal(), false},
      {"unknown number", UnknownVal(N()), false},
      {"marked true", BoolVal(true).Mark(Sens()), false},
      {"marked number", Int(1).Mark(Sens()), false},
      {"empty list", ListValEmpty(S()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.HoldsNothingToRelease(), c.nothing);
    // A copy holds what the original holds.
    const TypedValue copy = c.v;
    EXPECT_EQ(copy.HoldsNothingToRelease(), c.nothing);
  }
}

// The handle's quick readers give what the general accessors give, for values held in the
// handle and in nodes alike.
TEST(TypedValueTest, QuickKindAndWholeNumberMatchTheGeneralPath) {
  // The rows surround the int64 limits: INT64_MIN fits, while INT64_MAX + 1 and
  // 18446744073709551615 do not. 2.0 is whole although built from a double, and 0.5 and 1/3 have
  // no whole form. The marked, unknown, null and non-number rows must give an empty result without
  // throwing.
  const TypedValue cases[] = {
      TypedValue(),
      BoolVal(true),
      BoolVal(false),
      Int(0),
      Int(-42),
      Int(INT64_MIN),
      NumberUIntVal(18446744073709551615ULL),  // beyond 64 signed bits
      AddValues(Int(INT64_MAX), Int(1)).value(),
      NumberVal(Number::FromInt64(7)),
      NumberFloatVal(2.0),
      NumberFloatVal(0.5),
      DivideValues(Int(1), Int(3)).value(),
      Int(3).Mark(Sens()),
      BoolVal(true).Mark(Sens()),
      UnknownVal(N()),
      NullVal(N()),
      NullVal(ValueType::Bool()),
      DynamicVal(),
      Str("12"),
      ListVal({Int(1)}).value(),
  };
  for (const TypedValue& v : cases) {
    SCOPED_TRACE(v.DebugString());
    EXPECT_EQ(v.Kind(), v.Type().Kind());
    // Stays empty unless AsNumber may be called. AsNumber throws for a marked number, so the
    // guards have to come before the call, and Int64IfExact is expected to return empty for those
    // same values.
    std::optional<std::int64_t> general;
    if (v.IsKnown() && !v.IsNull() && !v.IsMarked() && v.Type().Kind() == TypeKind::Number) {
      general = v.AsNumber().Int64IfExact();
    }
    EXPECT_EQ(v.Int64IfExact(), general);
  }
  // The loop above shows that two paths agree, which they could also do on a wrong answer. These
  // three lines fix the actual results.
  EXPECT_EQ(Int(INT64_MIN).Int64IfExact(), INT64_MIN);
  EXPECT_EQ(NumberFloatVal(2.0).Int64IfExact(), 2);
  EXPECT_EQ(DivideValues(Int(1), Int(3)).value().Int64IfExact(), std::nullopt);
}

TEST(TypedValueTest, StringsAreNfc) {
  // The letter e followed by U+0301 is the bytes 65 cc 81; NFC composes them into U+00E9, the
  // bytes c3 a9.
  TypedValue s = Str("e\u0301");
  EXPECT_EQ(s.AsString(), "\xc3\xa9");
  EXPECT_EQ(Str("plain ascii").AsString(), "plain ascii");
  // Invalid bytes pass through and separate the normalised runs.
  EXPECT_EQ(Str("e\u0301\xff"
                "e\u0301")
                .AsString(),
            "\xc3\xa9\xff\xc3\xa9");
  // Attribute names are normalised when the object is built, so the type knows the composed name
  // although the decomposed one was given.
  TypedValue obj = ObjectVal({{"e\u0301", Int(1)}}).value();
  EXPECT_TRUE(obj.Type().HasAttribute("\u00e9"));
  // The reverse direction: the stored key is composed and the lookup key starts out decomposed.
  // They meet because the lookup key is itself a string value, normalised when it is made.
  TypedValue map = MapVal({{"\u00e9", Int(1)}}).value();
  EXPECT_TRUE(map.Index(Str("e\u0301")).RawEquals(Int(1)));
  EXPECT_TRUE(map.HasIndex(Str("e\u0301")).True());
  EXPECT_TRUE(obj.GetAttr("\u00e9").RawEquals(Int(1)));
}

// Attributes found by name in objects small enough to be scanned and in larger ones searched
// in order: a name in decomposed form finds its NFC attribute, a missing one finds none.
TEST(TypedValueTest, AttributeLookupBySize) {
  for (int size : {1, 3, 4, 5, 8, 40}) {
    SCOPED_TRACE(size);
    std::vector<std::pair<std::string, TypedValue>> attrs;
    // Starts at 1 to leave room for the accented name, so size 5 gives attr_1 to attr_4 plus that
    // one. In the 40 case the insertion order differs from byte order, since attr_10 sorts before
    // attr_2, so a search by order depends on the object having sorted its names.
    for (int i = 1; i < size; ++i) attrs.emplace_back("attr_" + std::to_string(i), Int(i));
    attrs.emplace_back("caf\u00e9", Int(0));
    TypedValue obj = ObjectVal(attrs).value();
    const TypedValue* found = obj.AttrInPlace("cafe\u0301");
    // Stops the test here when the lookup fails, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->RawEquals(Int(0)));
    EXPECT_TRUE(obj.GetAttr("caf\u00e9").RawEquals(Int(0)));
    // An object of size 1 holds just the accented name; without this test the lookup of attr_1
    // would give null and be dereferenced.
    if (size > 1) {
      EXPECT_TRUE(obj.AttrInPlace("attr_1")->RawEquals(Int(1)));
    }
    // Near misses on each side: a prefix shared by the numbered names, the accented name without
    // its accent, and the accented name with one letter more. A lookup that compared only a common
    // prefix would accept some of them.
    EXPECT_EQ(obj.AttrInPlace("attr_"), nullptr);
    EXPECT_EQ(obj.AttrInPlace("cafe"), nullptr);
    EXPECT_EQ(obj.AttrInPlace("caf\u00e9x"), nullptr);
    EXPECT_TRUE(obj.Type().HasAttribute("cafe\u0301"));
    EXPECT_FALSE(obj.Type().HasAttribute("cafe"));
    const ValueType* t = obj.Type().AttributeType("caf\u00e9");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t, ValueType::Number());
  }
}

TEST(TypedValueTest, NumbersInlineAndBig) {
  EXPECT_EQ(Int(5).AsNumber().Int64IfExact(), 5);
  TypedValue big = NumberUIntVal(18446744073709551615ULL);
  EXPECT_EQ(big.AsNumber().ToDecimalString(), "18446744073709551615");
  // A Number that fits in int64 must equal the whole number built directly, so the way a value was
  // made does not show in comparisons.
  EXPECT_TRUE(NumberVal(Number::FromInt64(7)).RawEquals(Int(7)));
  // The double nearest 0.1 is not exactly 0.1. The conversion takes the shortest decimal that
  // reads back as the same double, so the text is 0.1 and not a long binary expansion.
  EXPECT_EQ(NumberFloatVal(0.1).AsNumber().ToDecimalString(), "0.1");
  EXPECT_FALSE(ParseNumberVal("1..2"));
  EXPECT_TRUE(ParseNumberVal("007").value().RawEquals(Int(7)));
  // 9223372036854775807 + 1 has to leave the int64 form and become a larger number; wrapping round
  // would give a negative result.
  auto sum = AddValues(Int(INT64_MAX), Int(1)).value();
  EXPECT_EQ(sum.AsNumber().ToDecimalString(), "9223372036854775808");
  EXPECT_EQ(NegateValue(Int(INT64_MIN)).AsNumber().ToDecimalString(), "9223372036854775808");
  // In plain int64 arithmetic INT64_MIN % -1 and INT64_MIN / -1 are undefined, because the
  // quotient 9223372036854775808 does not fit. The operators must give 0 and that quotient
  // instead.
  EXPECT_TRUE(ModuloValues(Int(INT64_MIN), Int(-1)).value().RawEquals(Int(0)));
  EXPECT_EQ(DivideValues(Int(INT64_MIN), Int(-1)).value().AsNumber().ToDecimalString(),
            "9223372036854775808");
  // Division by zero is a value, +Inf, but modulo by zero is an error, so callers have to check
  // the result of the two differently.
  EXPECT_EQ(DivideValues(Int(1), Int(0)).value().AsNumber().ToDecimalString(), "+Inf");
  EXPECT_EQ(ModuloValues(Int(5), Int(0)).error().Message(), "can't compute modulo by zero");
  // The remainder takes the sign of the dividend: -7 / 3 truncates to -2, and -7 - (-6) is -1.
  // Flooring division would give 2.
  EXPECT_TRUE(ModuloValues(Int(-7), Int(3)).value().RawEquals(Int(-1)));
  EXPECT_TRUE(DivideValues(Int(6), Int(3)).value().RawEquals(Int(2)));
  EXPECT_EQ(DivideValues(Int(1), Int(2)).value().AsNumber().ToDecimalString(), "0.5");
  // A mark on one operand is enough to mark the sum; unmarking it gives back the plain 3.
  auto marked = AddValues(Int(1).Mark(Sens()), Int(2)).value();
  EXPECT_TRUE(marked.HasMark(Sens()));
  EXPECT_TRUE(marked.Unmark().first.RawEquals(Int(3)));
  auto unknown = SubtractValues(UnknownVal(N()), Int(2)).value();
  EXPECT_FALSE(unknown.IsKnown());
  // A null operand is misuse and throws, even though the function returns an Expected; checking
  // for an error alone would not catch it.
  EXPECT_THROW((void)AddValues(NullVal(N()), Int(1)), MisuseError);
}

TEST(TypedValueTest, AccessorsRefuseMarkedUnknownAndNull) {
  EXPECT_THROW(Str("x").Mark(Sens()).AsString(), MisuseError);
  EXPECT_THROW(UnknownVal(S()).AsString(), MisuseError);
  EXPECT_THROW(NullVal(S()).AsString(), MisuseError);
  EXPECT_THROW(Int(1).AsString(), MisuseError);
  EXPECT_THROW(BoolVal(true).Mark(Sens()).AsBool(), MisuseError);
  EXPECT_THROW(Int(1).Mark(Sens()).AsNumber(), MisuseError);
  EXPECT_THROW(Str("x").EncapsulatedValue(), MisuseError);
  // Unlike AsBool, the member True() does not throw on a marked value. It answers false, so a
  // marked true does not pass as a plain true in a condition.
  EXPECT_FALSE(True().Mark(Sens()).True());
  EXPECT_TRUE(True().True());
}

TEST(TypedValueTest, ListConstruction) {
  auto mixed = ListVal({Str("a"), Int(1)});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().Message(), "all elements must have the same type");
  // The string fixes the element type. The dynamic unknown becomes an unknown string and the
  // dynamic null a null string, and the null keeps its mark on the element itself; a set would
  // move it to the top.
  auto adapted = ListVal({Str("a"), DynamicVal(), NullVal(ValueType::Dynamic()).Mark(Sens())});
  ASSERT_TRUE(adapted);
  EXPECT_EQ(adapted->DebugString(),
            "list(string)[\"a\", unknown(string), null(string).Mark(lang.Sensitive)]");
  // With no typed element to adapt to, the element type stays dynamic, and an empty input gives
  // the same type.
  EXPECT_EQ(ListVal({DynamicVal()})->Type(), ValueType::List(ValueType::Dynamic()));
  EXPECT_EQ(ListVal({})->Type(), ValueType::List(ValueType::Dynamic()));
  // The no-value has no type to offer a collection, so list, map and set refuse it with an error.
  // Tuples and objects do accept it.
  EXPECT_EQ(ListVal({Str("a"), TypedValue()}).error().Message(), "a value is required");
  EXPECT_EQ(MapVal({{"a", TypedValue()}}).error().Message(), "a value is required");
  EXPECT_EQ(SetVal({TypedValue()}).error().Message(), "a value is required");
  // The empty tuple and a tuple of one string have different types, so no list can be formed and
  // the result is a tuple of both.
  auto lot = ListValOrTuple({EmptyTupleVal(), TupleVal({Str("x")}).value()});
  ASSERT_TRUE(lot);
  EXPECT_TRUE(lot->Type().IsTuple());
  EXPECT_EQ(lot->LengthInt(), 2);
  EXPECT_TRUE(ListValOrTuple({Str("a"), Str("b")})->Type().IsList());
  // Empty input gives the empty tuple here, although ListVal itself turns an empty input into an
  // empty list.
  EXPECT_TRUE(ListValOrTuple({})->RawEquals(EmptyTupleVal()));
}

// LengthInt counts the elements or pairs of every known collection, marked or not, and refuses
// what is not one.
TEST(TypedValueTest, LengthIntOfEveryCollection) {
  const TypedValue list = ListVal({Int(1), Int(2), Int(3)}).value();
  const TypedValue map = MapVal({{"a", Int(1)}, {"b", Int(2)}}).value();
  // The set row passes 1, 1 and 2 and expects 2, because repeats merge before anything is counted.
  // Marked rows count without being unmarked first.
  const struct {
    const char* name;
    TypedValue v;
    std::int64_t want;
  } cases[] = {
      {"list", list, 3},
      {"marked list", list.Mark(Sens()), 3},
      {"empty list", ListValEmpty(S()), 0},
      {"set", SetVal({Int(1), Int(1), Int(2)}).value(), 2},
      {"tuple", TupleVal({Str("x"), Int(1)}).value(), 2},
      {"empty tuple", EmptyTupleVal(), 0},
      {"map", map, 2},
      {"marked map", map.Mark(Sens()), 2},
      {"empty map", MapValEmpty(S()), 0},
      {"object", ObjectVal({{"k", Str("v")}}).value(), 1},
      {"empty object", EmptyObjectVal(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.LengthInt(), c.want) << c.name;
  // A null or unknown list has no count to return as a plain integer, and a string is not a
  // collection even though it has a length of its own.
  for (const TypedValue& v : {NullVal(ValueType::List(S())), UnknownVal(ValueType::List(S())),
                              UnknownVal(ValueType::List(S())).Mark(Sens()), Str("abc"), Int(7)}) {
    EXPECT_THROW((void)v.LengthInt(), MisuseError) << v.DebugString();
  }
}

TEST(TypedValueTest, TupleAndObjectHoldTheNoValue) {
  auto t = TupleVal({TypedValue()});
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Type().TupleElementTypes().size(), 1u);
  // The position of a no-value has the Nil type, and the tuple still counts as wholly known
  // because the no-value does.
  EXPECT_TRUE(t->Type().TupleElementTypes()[0].IsNil());
  EXPECT_EQ(t->Type().FriendlyName(), "tuple");
  EXPECT_TRUE(t->IsWhollyKnown());
  EXPECT_TRUE(t->Index(Int(0)).IsNoValue());
  auto o = ObjectVal({{"attrs", TypedValue()}});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Type().FriendlyName(), "object");
  EXPECT_TRUE(o->GetAttr("attrs").IsNoValue());

  // The null of a Nil position is the no-value, its unknown the unknown of any type; unknown
  // containers with a Nil position give that unknown, with the container's marks.
  EXPECT_TRUE(NullVal(ValueType()).IsNoValue());
  EXPECT_TRUE(UnknownVal(ValueType()).RawEquals(DynamicVal()));
  // An unknown tuple keeps its element types, so indexing it can still find the Nil position.
  TypedValue ut = UnknownVal(t->Type()).Mark(Sens());
  TypedValue e = ut.Index(Int(0));
  EXPECT_TRUE(e.Unmark().first.RawEquals(DynamicVal()));
  EXPECT_TRUE(e.HasMark(Sens()));
  TypedValue uo = UnknownVal(o->Type()).Mark(Sens());
  TypedValue a = uo.GetAttr("attrs");
  EXPECT_TRUE(a.Unmark().first.RawEquals(DynamicVal()));
  EXPECT_TRUE(a.HasMark(Sens()));
  // The length of a tuple comes from its type, so it is a known 1 even though the tuple is
  // unknown. Unmark is needed first because the length carries the tuple's mark.
  EXPECT_TRUE(ut.Length().Unmark().first.RawEquals(Int(1)));
  // A tuple of null of dynamic keeps the dynamic type.
  EXPECT_EQ(TupleVal({NullVal(ValueType::Dynamic())})->Type(),
            ValueType::Tuple({ValueType::Dynamic()}));
}

TEST(TypedValueTest, StringsOfEverySizeKeepTheirBytes) {
  // Sizes around where the bytes move out of the node, with ASCII, text NFC leaves alone and
  // text it changes (a decomposed "é" becomes c3 a9).
  for (std::size_t size :
       {1u, 7u, 8u, 255u, 256u, 300u, 935u, 936u, 937u, 1016u, 1017u, 1032u, 1033u, 5000u}) {
    for (const std::string_view tail : {"", "\xC3\xA9", "e\xCC\x81"}) {
      std::string text(size, 'x');
      text += tail;
      std::string want(size, 'x');
      // Both non-empty tails end as the same two bytes, so the composed and the decomposed text
      // must give equal values.
      if (!tail.empty()) want += "\xC3\xA9";
      TypedValue v = StringVal(text);
      TypedValue copy = v;
      // Drops the original handle before the copy is read: the copy has to keep the bytes alive by
      // itself.
      v = TypedValue();
      EXPECT_EQ(copy.AsString(), want) << size << " " << tail.size();
      EXPECT_TRUE(Equals(copy, StringVal(want)).True());
    }
  }
  // The explicit length 3 matters on both sides, since a view made from the bare literal would end
  // at the zero byte and compare just "a".
  EXPECT_EQ(StringVal(std::string_view("a\0b", 3)).AsString(), std::string_view("a\0b", 3));
}

// String sets sort by bytes and drop repeats: texts that share their first 16 bytes or less,
// differ only past them, hold zero bytes or are prefixes of each other, in a shuffled order.
TEST(TypedValueTest, StringSetOrderByBytes) {
  const std::string head(16, 'p');
  std::vector<std::string> texts = {"",
                                    "a",
                                    std::string("a\0", 2),
                                    std::string("a\0b", 3),
                                    "ab",
                                    head,
                                    head + "a",
                                    head + "b",
                                    head + std::string(1, '\0'),
                                    head.substr(0, 15),
                                    head.substr(0, 15) + "q",
                                    "\xff",
                                    std::string(40, 'z'),
                                    std::string(39, 'z') + "y",
                                    "b"};
  std::vector<std::string> all = texts;
  // 7 and 15, the number of texts, share no factor, so the index reaches each text once in every
  // 15 rounds: 0, 7, 14, 6 and so on. The digit i % 5 also repeats within 15, so 300 rounds give
  // 15 different strings, twenty times each.
  for (std::size_t i = 0; i < 300; ++i) {
    all.push_back(texts[(i * 7) % texts.size()] + std::to_string(i % 5));
  }
  all.insert(all.end(), texts.begin(), texts.end());  // repeats
  std::vector<TypedValue> elems;
  for (const std::string& t : all) elems.push_back(Str(t));
  std::vector<std::string> want = all;
  // std::string compares its characters as unsigned bytes, so the texts starting with 0xff come
  // last. Sorting has to come before std::unique, which removes only neighbouring repeats.
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());

  TypedValue set = SetVal(elems).value();
  std::vector<std::string> got;
  for (const Element& e : set.Elements()) got.emplace_back(e.Value.AsString());
  EXPECT_EQ(got, want);
}

TEST(TypedValueTest, SetOrderAndMerging) {
  // Known strings come first in byte order, then the unknown, then the null, and the second "a"
  // merges away.
  auto set = SetVal({Str("b"), UnknownVal(S()), Str("a"), NullVal(S()), Str("a")}).value();
  EXPECT_EQ(set.DebugString(), "set(string)[\"a\", \"b\", unknown(string), null(string)]");
  TypedValue len = set.Length();
  EXPECT_FALSE(len.IsKnown());
  EXPECT_TRUE(len.Range().DefinitelyNotNull());
  // The distinct known elements are "a", "b" and the null, which makes at least 3. The unknown may
  // turn out equal to one of them or be new, so the length is at most 4.
  EXPECT_EQ(len.Range().NumberLowerBound().Value.Int64IfExact(), 3);
  EXPECT_EQ(len.Range().NumberUpperBound().Value.Int64IfExact(), 4);
  EXPECT_TRUE(len.Range().NumberUpperBound().Inclusive);

  // A set of plain numbers is ordered by value, so 10 follows 3; as text it would come right after
  // 1.
  EXPECT_EQ(SetVal({Int(3), Int(1), Int(2), Int(10)})->DebugString(), "set(number)[1, 2, 3, 10]");
  EXPECT_EQ(SetVal({True(), False(), True()})->DebugString(), "set(bool)[false, true]");
  // The mark is lifted from the element to the set before comparison, so the marked and the plain
  // "x" merge into one and the set remembers the mark.
  auto sensitive = SetVal({Str("x").Mark(Sens()), Str("x")}).value();
  EXPECT_EQ(sensitive.LengthInt(), 1);
  EXPECT_TRUE(sensitive.HasMark(Sens()));
  EXPECT_FALSE(sensitive.Unmark().first.ContainsMarked());

  // Compound elements sort by canonical encoding; partly unknown ones stay in group 1 but
  // never merge.
  TypedValue l1 = ListVal({Str("b")}).value();
  TypedValue l2 = ListVal({Str("a"), Str("a")}).value();
  TypedValue lu = ListVal({UnknownVal(S())}).value();
  auto lists = SetVal({l1, lu, l2, l1, lu}).value();
  EXPECT_EQ(lists.DebugString(),
            "set(list(string))[list(string)[\"b\"], list(string)[unknown(string)], "
            "list(string)[unknown(string)], list(string)[\"a\", \"a\"]]");
  // The repeated known list merges, leaving 2 certain elements. The two partly unknown lists may
  // later equal each other or a known one, so they raise only the upper bound, to 4.
  EXPECT_EQ(lists.Length().Range().NumberLowerBound().Value.Int64IfExact(), 2);
  EXPECT_EQ(lists.Length().Range().NumberUpperBound().Value.Int64IfExact(), 4);

  // One unknown element alone: the length is exactly 1.
  EXPECT_TRUE(SetVal({UnknownVal(S())})->Length().RawEquals(Int(1)));
}

TEST(TypedValueTest, SetsOfTuplesOfFractionsSortByDecimalText) {
  // Makes fractions by division, so 19 and 2 give 9.5, and 1/3 and 2/6 are reached by different
  // routes but must encode alike.
  auto num = [](const char* a, const char* b) {
    return NumberVal(Divide(Number::Parse(a).value(), Number::Parse(b).value()).value());
  };
  auto pair = [](TypedValue n, const char* s) { return TupleVal({std::move(n), Str(s)}).value(); };
  // By bytes of the text: "-0.25" < "-0.5" < "0.333…" < "10.5" < "9.5"; 2/6 is 1/3 and merges.
  auto set = SetVal({pair(num("19", "2"), "a"), pair(num("21", "2"), "a"), pair(num("1", "3"), "z"),
                     pair(num("2", "6"), "z"), pair(num("1", "3"), "a"), pair(num("-1", "4"), "a"),
                     pair(num("-1", "2"), "a")})
                 .value();
  // Seven pairs go in and six are expected. Where the numbers are equal, as with the two pairs of
  // 1/3, the string decides: "a" before "z". Inside a tuple 10.5 stands before 9.5, unlike in a
  // set of plain numbers.
  const std::vector<TypedValue> want = {pair(num("-1", "4"), "a"), pair(num("-1", "2"), "a"),
                                        pair(num("1", "3"), "a"),  pair(num("1", "3"), "z"),
                                        pair(num("21", "2"), "a"), pair(num("19", "2"), "a")};
  const std::vector<TypedValue> got = set.AsValueSlice();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(got[i].RawEquals(want[i])) << i << ": " << got[i].DebugString();
  }
}

TEST(TypedValueTest, CapsuleSetsUseTheEqualsHook) {
  CapsuleOps ops;
  // The hook receives the untyped payloads and compares the integers they point to, not the
  // pointers.
  ops.Equals = [](const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
  };
  auto cap = CapsuleType::Make("counter", "counter", ops);
  auto one = std::make_shared<const int>(1);
  // A second allocation with the same content: comparing addresses would keep it apart from the
  // first, so a merge shows that the hook was used.
  auto oneAgain = std::make_shared<const int>(1);
  auto two = std::make_shared<const int>(2);
  auto set = SetVal({CapsuleVal(cap, two), CapsuleVal(cap, one), CapsuleVal(cap, oneAgain)});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->LengthInt(), 2);
  // Capsules keep the given order.
  EXPECT_EQ(EncapsulatedAs<int>(set->AsValueSlice()[0]), 2);
  EXPECT_TRUE(Equals(CapsuleVal(cap, one), CapsuleVal(cap, oneAgain)).True());
  // RawEquals tells the two allocations apart although Equals, through the hook, finds them equal.
  EXPECT_FALSE(CapsuleVal(cap, one).RawEquals(CapsuleVal(cap, oneAgain)));
}

TEST(TypedValueTest, IterationOrderAndMarks) {
  auto map = MapVal({{"b", Int(1)}, {"a", Int(2)}}).value();
  std::vector<std::string> keys;
  for (Element e : map.Elements()) keys.emplace_back(e.Key.AsString());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  auto obj = ObjectVal({{"a", Int(1)}, {"B", Int(2)}}).value();
  keys.clear();
  for (Element e : obj.Elements()) keys.emplace_back(e.Key.AsString());
  // Names are ordered by bytes, without regard to case: "B" is 0x42 and "a" is 0x61.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a"}));
  auto list = ListVal({Str("x")}).value().Mark(Sens());
  auto elems = list.AsValueSlice();
  ASSERT_EQ(elems.size(), 1u);
  // The mark was on the list, not on its element. Taking the elements out passes it on to each, so
  // the knowledge is not lost with the container.
  EXPECT_TRUE(elems[0].HasMark(Sens()));
  std::int64_t i = 0;
  for (Element e : ListVal({Str("p"), Str("q")})->Elements()) {
    EXPECT_TRUE(e.Key.RawEquals(Int(i++)));
  }
  EXPECT_THROW(UnknownVal(ValueType::List(S())).Elements(), MisuseError);
  EXPECT_THROW(NullVal(ValueType::List(S())).AsValueSlice(), MisuseError);
}

TEST(TypedValueTest, IndexAndLengthCarryMarks) {
  TypedValue list = ListVal({Str("a"), Str("b")}).value();
  // The mark may come from the container or, as in the next lookup, from the index; either way it
  // ends on the result.
  TypedValue r1 = list.Mark(Sens()).Index(Int(1));
  EXPECT_TRUE(r1.HasMark(Sens()));
  EXPECT_EQ(r1.Unmark().first.AsString(), "b");
  TypedValue r2 = list.Index(Int(1).Mark(Sens()));
  EXPECT_TRUE(r2.HasMark(Sens()));
  TypedValue len = list.Mark(Sens()).Length();
  EXPECT_TRUE(len.HasMark(Sens()));
  EXPECT_TRUE(len.Unmark().first.RawEquals(Int(2)));
  TypedValue sens3 = ListVal({Str("a"), Str("b"), Str("c")}).value().Mark(Sens()).Length();
  EXPECT_TRUE(sens3.Unmark().first.RawEquals(Int(3)));
  // HasIndex answers false for a position past the end, a key of the wrong type and a fraction.
  // Index throws for the position past the end, so asking HasIndex first is the way to avoid that
  // exception.
  EXPECT_TRUE(list.HasIndex(Int(2)).RawEquals(False()));
  EXPECT_TRUE(list.HasIndex(Str("x")).RawEquals(False()));
  EXPECT_TRUE(list.HasIndex(ParseNumberVal("0.5").value()).RawEquals(False()));
  EXPECT_TRUE(list.HasIndex(Int(1).Mark(Sens())).HasMark(Sens()));
  EXPECT_FALSE(list.HasIndex(UnknownVal(N())).IsKnown());
  EXPECT_THROW(list.Index(Int(2)), MisuseError);
  EXPECT_THROW(Str("x").GetAttr("a"), MisuseError);

  auto set = SetVal({Str("a")}).value();
  EXPECT_TRUE(set.HasIndex(Str("a")).True());
  EXPECT_TRUE(set.HasIndex(Str("b")).RawEquals(False()));
  // An unknown string might be "a", so membership cannot be settled and the answer is unknown too.
  EXPECT_FALSE(set.HasIndex(UnknownVal(S())).IsKnown());
}

TEST(TypedValueTest, UnknownAccess) {
  TypedValue ul = UnknownVal(ValueType::List(S())).Mark(Sens());
  // No element can be read, but the list type still says what it would be, so the result is an
  // unknown string carrying the list's mark.
  TypedValue e = ul.Index(Int(0));
  EXPECT_FALSE(e.IsKnown());
  EXPECT_EQ(e.Type(), S());
  EXPECT_TRUE(e.HasMark(Sens()));
  TypedValue ut = UnknownVal(ValueType::Tuple({S(), N()}));
  EXPECT_EQ(ut.Index(Int(1)).Type(), N());
  // The positions are a string and a number, so an unknown index leaves even the result type open,
  // and the unknown of any type comes back.
  EXPECT_TRUE(ut.Index(UnknownVal(N())).RawEquals(DynamicVal()));
  EXPECT_TRUE(ut.Length().RawEquals(Int(2)));
  TypedValue uo = UnknownVal(ValueType::Object({{"a", S()}}));
  EXPECT_EQ(uo.GetAttr("a").Type(), S());
  EXPECT_FALSE(uo.GetAttr("a").IsKnown());

  auto refined = UnknownVal(ValueType::List(S()))
                     .Refine()
                     .CollectionLengthLowerBound(1)
                     .CollectionLengthUpperBound(3)
                     .Build()
                     .value();
  // The bounds 1 and 3 on the collection become inclusive bounds on the number that is its length.
  // An unknown map without refinements has no upper bound to pass on.
  TypedValue len = refined.Length();
  EXPECT_FALSE(len.IsKnown());
  ValueRange r = len.Range();
  EXPECT_TRUE(r.DefinitelyNotNull());
  EXPECT_EQ(r.NumberLowerBound().Value.Int64IfExact(), 1);
  EXPECT_TRUE(r.NumberLowerBound().Inclusive);
  EXPECT_EQ(r.NumberUpperBound().Value.Int64IfExact(), 3);
  EXPECT_TRUE(r.NumberUpperBound().Inclusive);
  EXPECT_FALSE(UnknownVal(ValueType::Map(S())).Length().Range().NumberUpperBound().Present);
}

TEST(TypedValueTest, MarksShallowAndDeep) {
  TypedValue inner = Str("s").Mark(Sens());
  TypedValue list = ListVal({inner, Str("t")}).value();
  // IsMarked looks at the top level, where this list has no mark, while the Contains calls also
  // look into the elements.
  EXPECT_FALSE(list.IsMarked());
  EXPECT_TRUE(list.ContainsMarked());
  EXPECT_TRUE(list.ContainsMark(Sens()));
  auto [plain, marks] = list.UnmarkDeep();
  EXPECT_FALSE(plain.ContainsMarked());
  EXPECT_TRUE(marks.Contains(Sens()));
  EXPECT_TRUE(plain.RawEquals(ListVal({Str("s"), Str("t")}).value()));
  // Nothing to remove: the same value comes back.
  TypedValue clean = ListVal({Str("s")}).value();
  EXPECT_TRUE(clean.UnmarkDeep().first.RawEquals(clean));
  EXPECT_TRUE(clean.UnmarkDeep().second.empty());

  Mark other(kValueMark, "Other");
  TypedValue two = Str("v").Mark(Sens()).Mark(other);
  EXPECT_EQ(two.Marks().size(), 2u);
  // Removing one mark leaves the other in place; it does not unmark the value.
  TypedValue one = two.WithoutMark(Sens());
  EXPECT_FALSE(one.HasMark(Sens()));
  EXPECT_TRUE(one.HasMark(other));
  // The no-value cannot hold a mark: marking it gives back the plain no-value, so a mark put there
  // is not kept.
  EXPECT_TRUE(TypedValue().Mark(Sens()).IsNoValue());
  EXPECT_FALSE(TypedValue().Mark(Sens()).IsMarked());
  EXPECT_TRUE(Str("a").WithSameMarks(two).HasMark(other));
  EXPECT_EQ(Sens().DebugString(), "lang.Sensitive");
  EXPECT_TRUE(UnknownVal(S()).Mark(Sens()).ContainsMarked());
  EXPECT_FALSE(UnknownVal(S()).Mark(Sens()).Unmark().first.IsMarked());
}

}  // namespace
}  // namespace ovpolicy::value
