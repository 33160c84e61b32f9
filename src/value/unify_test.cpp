/*
 * Checks type unification, the conversions it returns and the wording of mismatch messages. A
 * table of input types and expected results runs through both Unify and UnifyUnsafe, which must
 * agree on every row. Further tests apply the returned conversions to real values, since matching
 * types alone would not show that elements and marks come through. The last table compares whole
 * message texts, so a change of wording in the library must be made here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "value/convert.h"
#include "value/convert_testing.h"

namespace ovpolicy::value {
namespace {

using namespace ovpolicy::value::testing;  // NOLINT

// The static keeps one capsule type alive for the whole run, and every call shares it.
std::shared_ptr<const CapsuleType> Closure() {
  static const auto c = CapsuleType::Make("expression closure", "closure", {});
  return c;
}

// One row of the table: the name appears in failure output, and the order of the inputs decides
// which conversion belongs to which.
struct UnifyCase {
  std::string name;
  std::vector<ValueType> in;
  std::optional<ValueType> want;  // none: no common type
};

// Rows cover success and failure of the rules, including the order between them: number, bool and
// Dynamic must give Dynamic, not fail as number with bool does.
TEST(UnifyTest, Rules) {
  ValueType cap = ValueType::Capsule(Closure());
  // Types with a Nil position, as a stored no-value gives them.
  const ValueType nilTuple = TupleVal({TypedValue()}).value().Type();
  // This type and the next differ at position 1, so the rule for equal types does not catch them.
  // Position 1 alone would unify to string; it is the Nil in position 0 of both that must make the
  // pair fail.
  const ValueType nilNumTuple = TupleVal({TypedValue(), Num(1)}).value().Type();
  const ValueType nilStrTuple = TupleVal({TypedValue(), Str("x")}).value().Type();
  // With different names these two take the route to a map, where the pooled element types are Nil
  // and Nil. They are equal, yet must not produce a map of Nil.
  const ValueType nilObjA = ObjectVal({{"a", TypedValue()}}).value().Type();
  const ValueType nilObjB = ObjectVal({{"b", TypedValue()}}).value().Type();
  std::vector<UnifyCase> cases = {
      {"equal tuples with a Nil position", {nilTuple, nilTuple}, nilTuple},
      {"tuples with a Nil position beside others", {nilNumTuple, nilStrTuple}, std::nullopt},
      {"objects with Nil attributes of different names", {nilObjA, nilObjB}, std::nullopt},
      {"object with a Nil attribute and the empty object",
       {nilObjA, ValueType::EmptyObject()},
       std::nullopt},
      {"map and object with a Nil attribute", {MapT(StrT()), nilObjA}, std::nullopt},
      {"no types", {}, std::nullopt},
      {"one type", {NumT()}, NumT()},
      {"equal lists", {ListT(StrT()), ListT(StrT())}, ListT(StrT())},
      {"number and string", {NumT(), StrT()}, StrT()},
      {"bool and string", {BoolT(), StrT(), BoolT()}, StrT()},
      {"number and bool", {NumT(), BoolT()}, std::nullopt},
      {"string and dynamic", {StrT(), DynT()}, DynT()},
      {"dynamic beats a failing mixture", {NumT(), BoolT(), DynT()}, DynT()},
      {"lists", {ListT(NumT()), ListT(StrT())}, ListT(StrT())},
      {"sets", {SetT(NumT()), SetT(StrT())}, SetT(StrT())},
      {"maps", {MapT(BoolT()), MapT(StrT())}, MapT(StrT())},
      {"lists of number and bool", {ListT(NumT()), ListT(BoolT())}, std::nullopt},
      {"list and tuple", {ListT(NumT()), TupleT({StrT()})}, ListT(StrT())},
      {"list and tuple that fails", {ListT(NumT()), TupleT({BoolT()})}, std::nullopt},
      {"tuples of one length",
       {TupleT({NumT(), BoolT()}), TupleT({StrT(), BoolT()})},
       TupleT({StrT(), BoolT()})},
      {"tuples of different lengths", {TupleT({NumT()}), TupleT({NumT(), NumT()})}, std::nullopt},
      {"tuples failing at a position", {TupleT({NumT()}), TupleT({BoolT()})}, std::nullopt},
      {"map and object", {MapT(StrT()), ObjT({{"a", NumT()}})}, MapT(StrT())},
      {"objects with the same names",
       {ObjT({{"a", NumT()}}), ObjT({{"a", StrT()}})},
       ObjT({{"a", StrT()}})},
      {"objects whose attribute fails",
       {ObjT({{"a", StrT()}}), ObjT({{"a", ValueType::EmptyObject()}})},
       std::nullopt},
      {"objects with different names",
       {ObjT({{"a", NumT()}}), ObjT({{"b", StrT()}})},
       MapT(StrT())},
      {"objects with different names that fail",
       {ObjT({{"a", NumT()}}), ObjT({{"b", BoolT()}})},
       std::nullopt},
      {"set and list", {SetT(NumT()), ListT(NumT())}, std::nullopt},
      {"object and tuple", {ObjT({{"a", NumT()}}), TupleT({NumT()})}, std::nullopt},
      {"list and primitive", {ListT(StrT()), StrT()}, std::nullopt},
      {"nested dynamic", {ListT(DynT()), ListT(StrT())}, ListT(DynT())},
      {"same capsule", {cap, cap}, cap},
      {"capsule and string", {cap, StrT()}, std::nullopt},
      {"optional kept when optional in every input",
       {ObjOptT({{"a", NumT()}, {"b", StrT()}}, {"b"}),
        ObjOptT({{"a", StrT()}, {"b", StrT()}}, {"b"})},
       ObjOptT({{"a", StrT()}, {"b", StrT()}}, {"b"})},
      {"optional dropped when required somewhere",
       {ObjOptT({{"a", NumT()}, {"b", StrT()}}, {"b"}), ObjT({{"a", StrT()}, {"b", StrT()}})},
       ObjT({{"a", StrT()}, {"b", StrT()}})},
  };
  for (const UnifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row depends on an unsafe conversion, so both functions must give the same answer. A row
    // that needed one would have to be tested apart from this loop.
    for (bool safe : {true, false}) {
      std::optional<Unification> u = safe ? Unify(c.in) : UnifyUnsafe(c.in);
      // Stops the whole test on a mismatch, because the lines below read both optionals. The trace
      // names the failing row.
      ASSERT_EQ(u.has_value(), c.want.has_value())
          << (u ? u->Type.DebugString() : std::string("none"));
      if (!u) continue;
      EXPECT_TRUE(u->Type == *c.want) << u->Type.DebugString();
      // Must hold before the loop, which indexes Conversions by input position.
      ASSERT_EQ(u->Conversions.size(), c.in.size());
      for (std::size_t i = 0; i < c.in.size(); ++i) {
        // Absent exactly where the input already is the result.
        EXPECT_EQ(u->Conversions[i].has_value(), !(c.in[i] == u->Type)) << i;
        if (u->Conversions[i]) {
          EXPECT_TRUE(u->Conversions[i]->To() == u->Type);
          // Checked for UnifyUnsafe as well: permitting unsafe conversions must not make it return
          // one where a safe one exists.
          EXPECT_TRUE(u->Conversions[i]->Safe());
        }
      }
    }
  }
}

// Runs the conversions on values, covering list to list, tuple to list and object to map.
TEST(UnifyTest, ConversionsApplyToValues) {
  // The pooled element types are number, string and bool, so the common type is list of string.
  // Neither input has that type, hence both conversions are present and may be dereferenced below.
  std::vector<ValueType> in = {ListT(NumT()), TupleT({StrT(), BoolT()})};
  std::optional<Unification> u = UnifyUnsafe(in);
  ASSERT_TRUE(u.has_value());
  ASSERT_TRUE(u->Type == ListT(StrT()));
  Expected<TypedValue, ConvertError> a = (*u->Conversions[0])(L({Num(1), Num(2)}));
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->RawEquals(L({Str("1"), Str("2")})));
  // The mark sits on the first element and must stay on that element alone; it must not spread to
  // the list or to the converted bool beside it.
  Expected<TypedValue, ConvertError> b = (*u->Conversions[1])(T({Sens(Str("x")), True()}));
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->RawEquals(L({Sens(Str("x")), Str("true")})));

  // The names differ, so the result is map of string, and the object's a = 7 becomes the map entry
  // "a" with the string "7".
  std::vector<ValueType> objs = {ObjT({{"a", NumT()}}), ObjT({{"b", StrT()}})};
  std::optional<Unification> m = Unify(objs);
  ASSERT_TRUE(m.has_value());
  Expected<TypedValue, ConvertError> c = (*m->Conversions[0])(O({{"a", Num(7)}}));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->RawEquals(M({{"a", Str("7")}})));
}

// Converting to Dynamic must leave a value as it was. The string input still gets a conversion
// because its type differs from Dynamic, while the Dynamic input has an empty entry.
TEST(UnifyTest, DynamicInputsGetIdentityConversions) {
  std::vector<ValueType> in = {StrT(), DynT()};
  std::optional<Unification> u = UnifyUnsafe(in);
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->Type.IsDynamic());
  ASSERT_TRUE(u->Conversions[0].has_value());
  EXPECT_FALSE(u->Conversions[1].has_value());
  Expected<TypedValue, ConvertError> v = (*u->Conversions[0])(Str("s"));
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->RawEquals(Str("s")));
}

// Rows cover tuple length, a failing position, a missing attribute, a nested path and the plain
// fallback text.
TEST(UnifyTest, MismatchMessage) {
  struct MismatchCase {
    ValueType got, want;
    std::string text;
  };
  // In the third row both a and c are missing, and only the first in the wanted type's order is
  // reported. The fourth row descends twice, so its text carries two path steps before the
  // innermost requirement.
  std::vector<MismatchCase> cases = {
      {TupleT({NumT()}), TupleT({NumT(), NumT()}), "a tuple of length 2 is required"},
      {TupleT({NumT(), ListT(StrT())}), TupleT({NumT(), StrT()}), "element 1: string required"},
      {ObjT({{"b", NumT()}}), ObjT({{"a", StrT()}, {"c", StrT()}}), "attribute \"a\" is required"},
      {ObjT({{"a", TupleT({BoolT()})}}), ObjT({{"a", TupleT({NumT()})}}),
       "attribute \"a\": element 0: number required"},
      {ListT(StrT()), MapT(StrT()), "map of string required"},
      {StrT(), ListT(DynT()), "list of any single type required"},
  };
  // EXPECT lets the remaining rows run after a failure, and the printed types identify the row, as
  // these have no names.
  for (const MismatchCase& c : cases) {
    EXPECT_EQ(MismatchMessage(c.got, c.want), c.text)
        << c.got.DebugString() << " vs " << c.want.DebugString();
  }
}

}  // namespace
}  // namespace ovpolicy::value
