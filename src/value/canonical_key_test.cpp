/*
 * Checks that CanonicalKey agrees with Equals for values of one type, that it leaves types out,
 * and that it throws on input with unknown parts. The small builders unwrap the constructors'
 * results, so lists and sets given to them need elements of one type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.h"

namespace ovpolicy::value {
namespace {

TypedValue List(std::vector<TypedValue> v) { return ListVal(std::move(v)).value(); }
TypedValue Set(std::vector<TypedValue> v) { return SetVal(std::move(v)).value(); }
TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> v) {
  return ObjectVal(std::move(v)).value();
}

// Equal values share a key; values of one type that differ do not.
TEST(CanonicalKeyTest, EqualValuesShareKeys) {
  // `same` is the expected answer for both the keys and Equals. In the "length prefix" row the
  // sizes written before each text keep the keys apart: 2, ab, 0 against 1, a, 1, b.
  struct Case {
    const char* name;
    TypedValue a, b;
    bool same;
  } cases[] = {
      {"number spelling", NumberIntVal(1), ParseNumberVal("1.000").value(), true},
      {"big numbers", ParseNumberVal("1e30").value(), ParseNumberVal("1e30").value(), true},
      {"numbers differ", NumberIntVal(1), ParseNumberVal("1.5").value(), false},
      {"nfc text", StringVal("e\u0301"), StringVal("\u00e9"), true},
      {"texts differ", StringVal("a"), StringVal("b"), false},
      {"length prefix", List({StringVal("ab"), StringVal("")}),
       List({StringVal("a"), StringVal("b")}), false},
      {"set order", Set({StringVal("b"), StringVal("a")}), Set({StringVal("a"), StringVal("b")}),
       true},
      {"object names", Obj({{"a", NumberIntVal(1)}, {"b", NumberIntVal(2)}}),
       Obj({{"b", NumberIntVal(2)}, {"a", NumberIntVal(1)}}), true},
      {"nested null", List({NullVal(ValueType::String())}), List({StringVal("")}), false},
      {"marks left out", StringVal("x").Mark(SensitiveMark()), StringVal("x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanonicalKey(c.a) == CanonicalKey(c.b), c.same);
    // Only `a` is unmarked here, so a row that needs marks must put them on `a`.
    EXPECT_EQ(Equals(c.a.UnmarkDeep().first, c.b).True(), c.same);
  }
}

// The key holds no type: callers tell values of different types apart by their types.
TEST(CanonicalKeyTest, TypesAreLeftOut) {
  // Lists and tuples are written alike, as a shared sequence tag, the count 1 and the number.
  EXPECT_EQ(CanonicalKey(List({NumberIntVal(1)})),
            CanonicalKey(TupleVal({NumberIntVal(1)}).value()));
  EXPECT_FALSE(Equals(List({NumberIntVal(1)}), TupleVal({NumberIntVal(1)}).value()).True());
}

TEST(CanonicalKeyTest, RejectsValuesNotWhollyKnown) {
  EXPECT_THROW(CanonicalKey(UnknownVal(ValueType::String())), MisuseError);
  // One unknown element is enough: the whole value is tested before anything is encoded.
  EXPECT_THROW(CanonicalKey(List({StringVal("a"), UnknownVal(ValueType::String())})), MisuseError);
}

}  // namespace
}  // namespace ovpolicy::value
