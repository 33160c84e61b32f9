/*
 * Runs Index and GetAttr over tables of named rows and compares the value and the diagnostic with
 * what each row expects. Small builders make the fixture values, and two checkers, one for
 * failures and one for successes, hold the assertions that the rows share. The tables pass the
 * same subject range to each call, so a failure row also checks that the range comes back in the
 * diagnostic.
 */
#include "vyr/index.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::vyr {
namespace {

using value::TypedValue;
using value::ValueType;

const Range kSubject{"t.vyr", Pos{2, 4, 10}, Pos{2, 7, 13}};
// A second mark beside the sensitive one, so that a row can tell whether a mark came from the
// collection or from the key, and that both are kept when both are there.
const value::Mark kOther(value::kValueMark, "Other");

TypedValue S(const char* s) { return value::StringVal(s); }
TypedValue N(std::int64_t n) { return value::NumberIntVal(n); }
TypedValue Sens(const TypedValue& v) { return v.Mark(value::SensitiveMark()); }
TypedValue List(std::vector<TypedValue> v) { return value::ListVal(std::move(v)).value(); }
TypedValue Tuple(std::vector<TypedValue> v) { return value::TupleVal(std::move(v)).value(); }
TypedValue Set(std::vector<TypedValue> v) { return value::SetVal(std::move(v)).value(); }
TypedValue Map(std::vector<std::pair<std::string, TypedValue>> v) {
  return value::MapVal(std::move(v)).value();
}
TypedValue Object(std::vector<std::pair<std::string, TypedValue>> v) {
  return value::ObjectVal(std::move(v)).value();
}
// The type is a function-local static, built on the first call and shared by the later ones. A
// capsule is none of the kinds that the two functions single out, so it reaches the last, general
// message of both.
TypedValue Capsule() {
  static const auto type = value::CapsuleType::Make("thing", "thing", {});
  return value::CapsuleVal(type, std::make_shared<int>(1));
}

// Three elements, so 2 is the last valid index and 3 the first that fails.
TypedValue Abc() { return List({S("a"), S("b"), S("c")}); }
// The two attributes differ in type, string and number, so a typed unknown shows which attribute
// it was made for.
TypedValue Person() { return Object({{"name", S("ann")}, {"id", N(5)}}); }
ValueType PersonType() { return Person().Type(); }

// Spelled out again because the constant in the implementation is local to its own source file and
// has no final period. A change of wording there has to be made here as well.
constexpr const char* kNoElement =
    "The given key does not identify an element in this collection value.";
constexpr const char* kSetDetail =
    "Elements of a set are identified only by their value and don't have any separate index or "
    "key to select with, so it's only possible to perform operations across all elements of the "
    "set.";

// Rows are filled by position, so the order of the fields matters. Rows for Index pass an empty
// attr, rows for GetAttr an empty key.
struct FailCase {
  const char* name;
  TypedValue value;
  TypedValue key;    // Index only
  std::string attr;  // GetAttr only
  const char* summary;
  std::string detail;
};

// Checks one failure in full. The ASSERT macros return from this function only, so a bad row
// doesn't keep the loop in the caller from testing the rest.
void ExpectFailure(const ValueResult& r, const FailCase& c) {
  SCOPED_TRACE(c.name);
  // The wanted value has no marks, also for rows whose input is marked: a failure must not pass
  // them on.
  EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal())) << r.Value.DebugString();
  // Stops here when the count is wrong, because the next line reads the first diagnostic.
  ASSERT_EQ(r.Diags.size(), 1u);
  const Diagnostic& d = *r.Diags[0];
  EXPECT_EQ(d.Severity, DiagError);
  EXPECT_EQ(d.Summary, c.summary);
  EXPECT_EQ(d.Detail, c.detail);
  ASSERT_TRUE(d.Subject.has_value());
  EXPECT_EQ(*d.Subject, kSubject);
  EXPECT_FALSE(d.Context.has_value());
  EXPECT_EQ(d.Expression, nullptr);
  EXPECT_EQ(d.EvalContext, nullptr);
}

// Marks change the message: a marked list of three indexed by 3 gets only the general sentence,
// because its length is marked too, while a marked key 3 on a plain list gets the full reason. On
// a map, -1 and 1.5 become strings, so they are plain missing keys with no word about signs or
// fractions.
TEST(IndexTest, Failures) {
  // The common sentence without its last character, the period, so that a colon and a reason can
  // follow.
  const std::string noEl = std::string(kNoElement).substr(0, std::string(kNoElement).size() - 1);
  // The first rows fix the order of the checks: a null collection is reported before a null key,
  // and a null key before anything about the type, even on a set. For sequences the key is
  // converted first, so the text "0.5" fails as a fraction. Positive infinity is let past the
  // fraction check, has a positive sign and compares above the length 3, so it gets the length
  // message; negative infinity stops at the sign check.
  const std::vector<FailCase> cases = {
      {"null collection", value::NullVal(ValueType::List(ValueType::String())), N(0), "",
       "Attempt to index null value", "This value is null, so it does not have any indices."},
      {"null collection before null key", value::NullVal(ValueType::Dynamic()),
       value::NullVal(ValueType::Number()), "", "Attempt to index null value",
       "This value is null, so it does not have any indices."},
      {"marked null collection", Sens(value::NullVal(ValueType::List(ValueType::String()))), N(0),
       "", "Attempt to index null value", "This value is null, so it does not have any indices."},
      {"null key on a set", Set({S("a")}), value::NullVal(ValueType::String()), "", "Invalid index",
       "Can't use a null value as an indexing key."},
      {"null dynamic key on a list", Abc(), value::NullVal(ValueType::Dynamic()), "",
       "Invalid index", "Can't use a null value as an indexing key."},
      {"bool key on a list", Abc(), value::True(), "", "Invalid index",
       noEl + ": number required."},
      {"non-number string key", Abc(), S("x"), "", "Invalid index",
       noEl + ": a number is required."},
      {"fraction", Abc(), value::NumberFloatVal(1.5), "", "Invalid index",
       noEl + ": indexing a sequence requires a whole number, but the given index has a "
              "fractional part."},
      {"fraction as text", Abc(), S("0.5"), "", "Invalid index",
       noEl + ": indexing a sequence requires a whole number, but the given index has a "
              "fractional part."},
      {"negative", Abc(), N(-1), "", "Invalid index",
       noEl + ": a negative number is not a valid index for a sequence."},
      {"at length", Abc(), N(3), "", "Invalid index",
       noEl + ": the given index is greater than or equal to the length of the collection."},
      {"past length", Abc(), N(7), "", "Invalid index",
       noEl + ": the given index is greater than or equal to the length of the collection."},
      {"infinity", Abc(), value::NumberVal(value::Number::PositiveInfinity()), "", "Invalid index",
       noEl + ": the given index is greater than or equal to the length of the collection."},
      {"negative infinity", Abc(), value::NumberVal(value::Number::NegativeInfinity()), "",
       "Invalid index", noEl + ": a negative number is not a valid index for a sequence."},
      {"empty list at 0", value::ListValEmpty(ValueType::String()), N(0), "", "Invalid index",
       noEl + ": the collection has no elements."},
      {"empty list at 4", value::ListValEmpty(ValueType::String()), N(4), "", "Invalid index",
       noEl + ": the collection has no elements."},
      {"marked list past its end", Sens(Abc()), N(3), "", "Invalid index", kNoElement},
      {"marked key past the end", Abc(), Sens(N(3)), "", "Invalid index",
       noEl + ": the given index is greater than or equal to the length of the collection."},
      {"marked negative key", Abc(), Sens(N(-2)), "", "Invalid index",
       noEl + ": a negative number is not a valid index for a sequence."},
      {"tuple past length", Tuple({S("a"), N(1)}), N(2), "", "Invalid index",
       noEl + ": the given index is greater than or equal to the length of the collection."},
      {"tuple fraction", Tuple({S("a"), N(1)}), value::NumberFloatVal(0.25), "", "Invalid index",
       noEl + ": indexing a sequence requires a whole number, but the given index has a "
              "fractional part."},
      {"empty tuple", value::EmptyTupleVal(), N(0), "", "Invalid index",
       noEl + ": the collection has no elements."},
      {"map missing key", Map({{"1", N(10)}}), S("zz"), "", "Invalid index", kNoElement},
      {"map missing number key", Map({{"1", N(10)}}), N(-1), "", "Invalid index", kNoElement},
      {"map fraction keeps default", Map({{"1", N(10)}}), value::NumberFloatVal(1.5), "",
       "Invalid index", kNoElement},
      {"map key not a string", Map({{"1", N(10)}}), List({S("a")}), "", "Invalid index",
       noEl + ": string required."},
      {"object missing attribute", Person(), S("age"), "", "Invalid index", kNoElement},
      {"object by number", Person(), N(0), "", "Invalid index",
       std::string(kNoElement) +
           " An object only supports looking up attributes by name, not by numeric index."},
      {"object key not a string", Person(), Person(), "", "Invalid index",
       noEl + ": string required."},
      {"known set", Set({S("a"), S("b")}), N(0), "", "Invalid index", kSetDetail},
      {"unknown set", value::UnknownVal(ValueType::Set(ValueType::String())), S("a"), "",
       "Invalid index", kSetDetail},
      {"string", S("abc"), N(0), "", "Invalid index", "This value does not have any indices."},
      {"number", N(3), N(0), "", "Invalid index", "This value does not have any indices."},
      {"unknown bool", value::UnknownVal(ValueType::Bool()), N(0), "", "Invalid index",
       "This value does not have any indices."},
      {"capsule", Capsule(), N(0), "", "Invalid index", "This value does not have any indices."},
  };
  for (const FailCase& c : cases) ExpectFailure(Index(c.value, c.key, &kSubject), c);
}

// Filled by position like FailCase, with the expected value last, including the marks that the
// result should carry.
struct OkCase {
  const char* name;
  TypedValue value;
  TypedValue key;    // Index only
  std::string attr;  // GetAttr only
  TypedValue want;
};

// A success must bring no diagnostics at all, not even warnings. The text after << is only built
// when the check fails.
void ExpectSuccess(const ValueResult& r, const OkCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_TRUE(r.Value.RawEquals(c.want))
      << r.Value.DebugString() << " want " << c.want.DebugString();
}

// Keys are converted before the lookup: the text "2.0" becomes the number 2 and finds "c", the
// number 1 finds the map key "1", and the bool true finds "true".
TEST(IndexTest, Successes) {
  // An unknown list still has an element type, so the rows that use it expect an unknown string,
  // not a dynamic value.
  const TypedValue unknownStrings = value::UnknownVal(ValueType::List(ValueType::String()));
  // A found element carries the marks of both sides: with kOther on the list and the sensitive
  // mark on the key, element 0 has both. When the result is unknown, only the collection's marks
  // are expected, so a sensitive key on the unknown list leaves no trace. The last rows show that
  // a dynamic key passes even on a set or a string, which fail for a typed key.
  const std::vector<OkCase> cases = {
      {"list by number", Abc(), N(1), "", S("b")},
      {"list by string", Abc(), S("1"), "", S("b")},
      {"list by 2.0 text", Abc(), S("2.0"), "", S("c")},
      {"tuple", Tuple({S("a"), N(1)}), N(1), "", N(1)},
      {"map by string", Map({{"1", N(10)}, {"x", N(20)}}), S("x"), "", N(20)},
      {"map by number", Map({{"1", N(10)}, {"x", N(20)}}), N(1), "", N(10)},
      {"map by bool", Map({{"true", N(1)}}), value::True(), "", N(1)},
      {"map by decomposed key", Map({{"\xc3\xa9", N(1)}}), S("e\xcc\x81"), "", N(1)},
      {"object by name", Person(), S("name"), "", S("ann")},
      {"marked list", Sens(Abc()), N(0), "", Sens(S("a"))},
      {"marked key on a list", Abc(), Sens(N(2)), "", Sens(S("c"))},
      {"marked key as text", Abc(), Sens(S("2")), "", Sens(S("c"))},
      {"both marked", Abc().Mark(kOther), Sens(N(0)), "", Sens(S("a")).Mark(kOther)},
      {"marked map key", Map({{"x", N(20)}}), Sens(S("x")), "", Sens(N(20))},
      {"element keeps its own mark", List({Sens(S("a")), S("b")}), N(0), "", Sens(S("a"))},
      {"marked object", Sens(Person()), S("id"), "", Sens(N(5))},
      {"marked key on an object", Person(), Sens(S("name")), "", Sens(S("ann"))},
      {"unknown list", unknownStrings, N(0), "", value::UnknownVal(ValueType::String())},
      {"unknown list keeps marks, not the key's", unknownStrings.Mark(kOther), Sens(N(0)), "",
       value::UnknownVal(ValueType::String()).Mark(kOther)},
      {"unknown key on a list", Abc().Mark(kOther), value::UnknownVal(ValueType::Number()), "",
       value::UnknownVal(ValueType::String()).Mark(kOther)},
      {"unknown string key on a list", Abc(), value::UnknownVal(ValueType::String()), "",
       value::UnknownVal(ValueType::String())},
      {"unknown tuple", value::UnknownVal(ValueType::Tuple({ValueType::String()})).Mark(kOther),
       N(0), "", value::DynamicVal().Mark(kOther)},
      {"unknown key on a tuple", Tuple({S("a")}), value::UnknownVal(ValueType::Number()), "",
       value::DynamicVal()},
      {"unknown map", value::UnknownVal(ValueType::Map(ValueType::Number())), S("a"), "",
       value::UnknownVal(ValueType::Number())},
      {"unknown object", Sens(value::UnknownVal(PersonType())), S("name"), "",
       Sens(value::DynamicVal())},
      {"unknown key on an object", Person(), value::UnknownVal(ValueType::String()), "",
       value::DynamicVal()},
      {"unknown key on an object, missing name irrelevant", Person(),
       value::UnknownVal(ValueType::Number()), "", value::DynamicVal()},
      {"dynamic collection", Sens(value::DynamicVal()), N(0), "", Sens(value::DynamicVal())},
      {"dynamic key on a set", Set({S("a")}).Mark(kOther), value::DynamicVal(), "",
       value::DynamicVal().Mark(kOther)},
      {"dynamic key on a string", S("abc"), Sens(value::DynamicVal()), "", value::DynamicVal()},
  };
  for (const OkCase& c : cases) ExpectSuccess(Index(c.value, c.key, &kSubject), c);
}

// Leaves out the third argument, which defaults to null. Index 9 is past the three elements, so
// there is still one diagnostic, but without a range.
TEST(IndexTest, NoSubjectGivesNoSubject) {
  ValueResult r = Index(Abc(), N(9));
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_FALSE(r.Diags[0]->Subject.has_value());
}

TEST(GetAttrTest, Failures) {
  // Kept in a variable because its type is also needed for the null and the unknown list.
  const TypedValue personList = List({Person()});
  // Null is checked before the type, so a null list of objects gets the null message and not the
  // hint about lists. Messages quote the name as passed: the quote mark and the newline are
  // escaped, and the decomposed accent stays decomposed although the map lookup used the
  // normalized form. The list hint names "id", which the element type has, but not "age".
  const std::vector<FailCase> cases = {
      {"null object",
       value::NullVal(PersonType()),
       {},
       "name",
       "Attempt to get attribute from null value",
       "This value is null, so it does not have any attributes."},
      {"null dynamic",
       value::NullVal(ValueType::Dynamic()),
       {},
       "name",
       "Attempt to get attribute from null value",
       "This value is null, so it does not have any attributes."},
      {"null list of objects",
       value::NullVal(personList.Type()),
       {},
       "id",
       "Attempt to get attribute from null value",
       "This value is null, so it does not have any attributes."},
      {"missing attribute",
       Person(),
       {},
       "age",
       "Unsupported attribute",
       "This object does not have an attribute named \"age\"."},
      {"missing attribute, quoted",
       Person(),
       {},
       "a\"b\n",
       "Unsupported attribute",
       "This object does not have an attribute named \"a\\\"b\\n\"."},
      {"unknown object missing attribute",
       value::UnknownVal(PersonType()),
       {},
       "age",
       "Unsupported attribute",
       "This object does not have an attribute named \"age\"."},
      {"missing map element",
       Map({{"x", N(1)}}),
       {},
       "y",
       "Missing map element",
       "This map does not have an element with the key \"y\"."},
      {"missing map element quotes the name as passed",
       Map({{"x", N(1)}}),
       {},
       "e\xcc\x81",
       "Missing map element",
       "This map does not have an element with the key \"e\xcc\x81\"."},
      {"list of objects with the attribute",
       personList,
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a list of objects. Did you mean to access attribute \"id\" "
       "for a specific element of the list, or across all elements of the list?"},
      {"list of objects without the attribute",
       personList,
       {},
       "age",
       "Unsupported attribute",
       "Can't access attributes on a list of objects. Did you mean to access an attribute for a "
       "specific element of the list, or across all elements of the list?"},
      {"unknown list of objects",
       value::UnknownVal(personList.Type()),
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a list of objects. Did you mean to access attribute \"id\" "
       "for a specific element of the list, or across all elements of the list?"},
      {"set of objects",
       Set({Person()}),
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a set of objects. Did you mean to access an attribute across "
       "all elements of the set?"},
      {"number",
       N(1),
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a primitive-typed value (number)."},
      {"string",
       S("x"),
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a primitive-typed value (string)."},
      {"unknown bool",
       value::UnknownVal(ValueType::Bool()),
       {},
       "id",
       "Unsupported attribute",
       "Can't access attributes on a primitive-typed value (bool)."},
      {"tuple",
       Tuple({Person()}),
       {},
       "id",
       "Unsupported attribute",
       "This value does not have any attributes."},
      {"list of strings",
       Abc(),
       {},
       "id",
       "Unsupported attribute",
       "This value does not have any attributes."},
      {"set of strings",
       Set({S("a")}),
       {},
       "id",
       "Unsupported attribute",
       "This value does not have any attributes."},
      {"capsule",
       Capsule(),
       {},
       "id",
       "Unsupported attribute",
       "This value does not have any attributes."},
  };
  for (const FailCase& c : cases) ExpectFailure(GetAttr(c.value, c.attr, &kSubject), c);
}

TEST(GetAttrTest, Successes) {
  // The accented letter is one code point here, while the row asks with "e" and a combining
  // accent. For objects GetAttr hands the name on unchanged, so the row relies on the type's own
  // lookup to match both spellings; for maps GetAttr normalizes the name itself.
  const TypedValue cafe = Object({{"caf\xc3\xa9", N(1)}});
  // Unknown inputs give an unknown of the exact attribute or element type, with the marks of the
  // input. The refined row starts from an object known to be not null and expects the attribute
  // without any refinement.
  const std::vector<OkCase> cases = {
      {"attribute", Person(), {}, "name", S("ann")},
      {"decomposed attribute name", cafe, {}, "cafe\xcc\x81", N(1)},
      {"marked object", Sens(Person()), {}, "id", Sens(N(5))},
      {"attribute keeps its own mark", Object({{"a", Sens(N(1))}}), {}, "a", Sens(N(1))},
      {"unknown object",
       value::UnknownVal(PersonType()).Mark(kOther),
       {},
       "name",
       value::UnknownVal(ValueType::String()).Mark(kOther)},
      {"refined unknown object gives a plain unknown",
       value::RefineNotNull(value::UnknownVal(PersonType())),
       {},
       "id",
       value::UnknownVal(ValueType::Number())},
      {"map element", Map({{"x", N(1)}, {"y", N(2)}}), {}, "y", N(2)},
      {"map element with decomposed name", Map({{"caf\xc3\xa9", N(1)}}), {}, "cafe\xcc\x81", N(1)},
      {"marked map", Sens(Map({{"x", N(1)}})), {}, "x", Sens(N(1))},
      {"unknown map",
       Sens(value::UnknownVal(ValueType::Map(ValueType::String()))),
       {},
       "x",
       Sens(value::UnknownVal(ValueType::String()))},
      {"dynamic", value::DynamicVal().Mark(kOther), {}, "x", value::DynamicVal().Mark(kOther)},
  };
  for (const OkCase& c : cases) ExpectSuccess(GetAttr(c.value, c.attr, &kSubject), c);
}

}  // namespace
}  // namespace ovpolicy::vyr
