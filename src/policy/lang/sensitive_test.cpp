/*
 * Checks the sensitivity mark's identity and texts, and that `Contains` finds a mark by its text
 * at any depth of a value. The second test is a table: a row gives a value, the text to look for
 * and the answer wanted, and one loop runs them all.
 */
#include "policy/lang/sensitive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/error.h"
#include "value/number.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::TypedValue;

TypedValue Must(value::Expected<TypedValue> v) {
  EXPECT_TRUE(v.has_value());
  return *v;
}

// A second mark kind, so that a mark can carry the text "Sensitive" without being equal to the one
// `Sensitive()` returns.
const value::MarkKind kOtherKind("other.");

TEST(SensitiveTest, MarkIdentity) {
  EXPECT_EQ(Sensitive().Text(), "Sensitive");
  EXPECT_EQ(Sensitive().DebugString(), "lang.Sensitive");
  // Both calls must refer to one object. The next check shows that equality goes by kind and text,
  // so a mark built elsewhere matches as well.
  EXPECT_EQ(&Sensitive(), &Sensitive());
  EXPECT_EQ(Sensitive(), value::Mark(value::kValueMark, "Sensitive"));
}

TEST(SensitiveTest, ContainsNestedMarks) {
  const TypedValue secret = value::StringVal("b").Mark(Sensitive());
  const TypedValue plainList =
      Must(value::ListVal({value::StringVal("a"), value::StringVal("b"), value::StringVal("c")}));
  const TypedValue markedList =
      Must(value::ListVal({value::StringVal("a"), secret, value::StringVal("c")}));
  // The mark sits on the last element of a tuple inside a map inside an object, so the search has
  // to pass through three kinds of container.
  const TypedValue deep = Must(value::ObjectVal(
      {{"outer",
        Must(value::MapVal({{"k", Must(value::TupleVal({value::NumberIntVal(1), secret}))}}))}}));
  const TypedValue otherText = value::StringVal("x").Mark(value::Mark(value::kValueMark, "Other"));
  const TypedValue otherKind = value::StringVal("x").Mark(value::Mark(kOtherKind, "Sensitive"));

  struct Case {
    const char* name;
    TypedValue v;
    std::string text;
    bool want;
  };
  // Nulls and unknowns have no content to walk, yet a mark on them must be found; the empty
  // `TypedValue` must give false rather than fail.
  const std::vector<Case> cases = {
      {"second of three marked", markedList, "Sensitive", true},
      {"list without marks", plainList, "Sensitive", false},
      {"marked null", value::NullVal(value::ValueType::String()).Mark(Sensitive()), "Sensitive",
       true},
      {"marked unknown", value::UnknownVal(value::ValueType::Number()).Mark(Sensitive()),
       "Sensitive", true},
      {"marked collection itself", plainList.Mark(Sensitive()), "Sensitive", true},
      {"deep in object, map and tuple", deep, "Sensitive", true},
      {"other mark text", otherText, "Sensitive", false},
      {"asked for the other text", otherText, "Other", true},
      {"same text, other kind", otherKind, "Sensitive", false},
      {"plain primitive", value::NumberIntVal(3), "Sensitive", false},
      {"no-value", TypedValue(), "Sensitive", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Contains(c.v, c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::lang
