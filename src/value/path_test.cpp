/*
 * Tests value paths and the two functions that hand paths to a callback, Walk and Transform. The
 * path tests cover both text forms, the sharing of common steps, and following a path through a
 * real value. The walking tests collect the paths seen on the way, which fixes the order of the
 * visit, and check how a changed value is put together again.
 */
#include "value/path.h"

#include <gtest/gtest.h>

#include "value/error.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

TEST(ValuePathTest, TextForms) {
  // The last two rows hold a hidden and a marked key, where the two forms part: the phrase says
  // only element, the debug form shows the key. Keys that are neither numbers nor strings come out
  // as [...].
  struct Case {
    ValuePath path;
    std::string phrase, debug;
  } cases[] = {
      {ValuePath(), "", ""},
      {ValuePath().Index(NumberIntVal(0)).GetAttr("a"), "element 0: attribute \"a\"", "[0].a"},
      {ValuePath().GetAttr("cfg").Index(StringVal("k\"1")), "attribute \"cfg\": element \"k\\\"1\"",
       ".cfg[\"k\\\"1\"]"},
      {ValuePath().Index(DynamicVal()), "element", "[...]"},
      {ValuePath().Index(ListValEmpty(ValueType::String())), "element", "[...]"},
      {ValuePath().IndexHidden(StringVal("k1")), "element", "[\"k1\"]"},
      {ValuePath().Index(StringVal("k1").Mark(SensitiveMark())), "element", "[\"k1\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path.ErrorPhrase(), c.phrase);
    EXPECT_EQ(c.path.DebugString(), c.debug);
  }
  // A conversion error puts the path phrase before its message, and without a path the message
  // stands alone.
  ConvertError e(ConvertErrorKind::BadValue, "a number is required",
                 ValuePath().Index(NumberIntVal(0)).GetAttr("a"));
  EXPECT_EQ(e.Text(), "element 0: attribute \"a\": a number is required");
  EXPECT_EQ(e.Kind(), ConvertErrorKind::BadValue);
  EXPECT_EQ(ConvertError(ConvertErrorKind::NoValue, "a value is required").Text(),
            "a value is required");
  // A wire error is given a path too, but its text leaves it out.
  EXPECT_EQ(WireError("number is required", ValuePath().Index(NumberIntVal(1))).Text(),
            "number is required");
}

TEST(ValuePathTest, PersistentSiblingsDoNotAlias) {
  ValuePath base = ValuePath().GetAttr("rules");
  ValuePath a = base.Index(NumberIntVal(0));
  ValuePath b = base.Index(NumberIntVal(1));
  EXPECT_EQ(a.DebugString(), ".rules[0]");
  EXPECT_EQ(b.DebugString(), ".rules[1]");
  // Extending the base twice has not changed it.
  EXPECT_EQ(base.size(), 1u);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_FALSE(a == b);
  // This path is built from scratch and shares no nodes with a, so equality has to compare the
  // steps themselves.
  EXPECT_TRUE(a == ValuePath().GetAttr("rules").Index(NumberIntVal(0)));
  EXPECT_TRUE(a.Parent() == base);
  ASSERT_EQ(a.Steps().size(), 2u);
  EXPECT_TRUE(a.Steps()[0].IsGetAttr());
  EXPECT_TRUE(a.Last().Key().RawEquals(NumberIntVal(0)));
}

TEST(ValuePathTest, Apply) {
  TypedValue ports = ListVal({NumberIntVal(80), NumberIntVal(443)}).value();
  TypedValue rule = ObjectVal({{"ports", ports}}).value();
  TypedValue root = ObjectVal({{"rules", TupleVal({rule}).value()}}).value();
  // Passes through an object, a tuple, another object and a list, and ends at the second port,
  // 443.
  ValuePath p =
      ValuePath().GetAttr("rules").Index(NumberIntVal(0)).GetAttr("ports").Index(NumberIntVal(1));
  auto got = p.Apply(root);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->RawEquals(NumberIntVal(443)));
  auto missing = ValuePath().GetAttr("nope").Apply(root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "unsupported attribute \"nope\"");
  // The tuple has a single element, so index 5 fails and the error path ends at .rules, the last
  // step that worked.
  auto out = ValuePath().GetAttr("rules").Index(NumberIntVal(5)).Apply(root);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Path().DebugString(), ".rules");
  // A string can't be indexed, so the very first step fails.
  auto bad = ValuePath().Index(NumberIntVal(0)).Apply(StringVal("x"));
  EXPECT_FALSE(bad);
}

TEST(WalkTest, PreOrderWithPaths) {
  TypedValue v =
      ObjectVal({{"b", ListVal({StringVal("x"), UnknownVal(ValueType::String())}).value()},
                 {"a", NullVal(ValueType::List(ValueType::String()))},
                 {"c", SetVal({StringVal("s")}).value()}})
          .value();
  std::vector<std::string> seen;
  // Returning true asks the walk to enter the value.
  Walk(v, [&](const ValuePath& p, const TypedValue& e) {
    seen.push_back(p.DebugString() + "=" + e.DebugString());
    return true;
  });
  // Each parent comes before its children, and attributes come in name order although b was
  // written first. The null list is visited but has nothing inside, and a set element serves as
  // its own key.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "={\"a\": null(list(string)), \"b\": list(string)[\"x\", unknown(string)], "
                "\"c\": set(string)[\"s\"]}",
                ".a=null(list(string))", ".b=list(string)[\"x\", unknown(string)]", ".b[0]=\"x\"",
                ".b[1]=unknown(string)", ".c=set(string)[\"s\"]", ".c[\"s\"]=\"s\""}));
  int visits = 0;
  Walk(v, [&](const ValuePath& p, const TypedValue&) {
    ++visits;
    return p.empty();  // enter the root only
  });
  // The root and its three attributes make 4: a false result keeps the walk out of a value, but
  // the value itself has already been visited.
  EXPECT_EQ(visits, 4);
}

TEST(WalkTest, TransformBottomUp) {
  // The mark is on the list, not on its numbers, and must be back on the list after the change.
  TypedValue v = ListVal({NumberIntVal(1), NumberIntVal(2)}).value().Mark(SensitiveMark());
  // Elements are changed before the list is rebuilt, so a list of numbers can turn into a list of
  // strings.
  auto out = Transform(v, [](const ValuePath&, const TypedValue& e) {
    if (e.Type().Kind() == TypeKind::Number) {
      return StringVal(e.AsNumber().ToDecimalString());
    }
    return e;
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->DebugString(), "list(string)[\"1\", \"2\"].Mark(lang.Sensitive)");
  // Changes only the first element, which leaves "x" next to the number 2; a list can't hold both
  // types, so rebuilding it fails with an error.
  auto mixed = Transform(v, [](const ValuePath& p, const TypedValue& e) {
    if (p.DebugString() == "[0]") return StringVal("x");
    return e;
  });
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().Message(), "all elements must have the same type");
}

}  // namespace
}  // namespace ovpolicy::value
