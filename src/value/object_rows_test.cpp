// Rows built from one shared name list match ObjectVal, row after row.

#include "value/object_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/marks.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// The object ObjectVal builds from the same names and values.
TypedValue Reference(const std::vector<std::string>& names, const std::vector<TypedValue>& vals) {
  // Names go in exactly as given, unsorted and with repeats, so ObjectVal does its own normalising
  // and settling of duplicates.
  std::vector<std::pair<std::string, TypedValue>> attrs;
  for (std::size_t i = 0; i < names.size(); ++i) attrs.emplace_back(names[i], vals[i]);
  return ObjectVal(std::move(attrs)).value();
}

TEST(ObjectRowsTest, RowsMatchObjectValAsTypesChange) {
  // Out of order and with a decomposed accent: byte order after NFC is a, café, id, zone, so from_
  // becomes {3, 2, 1, 0}.
  const std::vector<std::string> names = {"zone", "id", "caf\u0065\u0301", "a"};
  ObjectRows rows(names);
  EXPECT_FALSE(rows.Repeated());
  const std::vector<std::vector<TypedValue>> table = {
      {StringVal("eu"), NumberIntVal(1), StringVal("x"), True()},
      {StringVal("us"), NumberIntVal(2), StringVal("y"), False()},  // same type as before
      {StringVal("us"), StringVal("2"), StringVal("y"), False()},   // one type changes
      {StringVal("us"), NumberIntVal(3), NullVal(ValueType::String()),
       UnknownVal(ValueType::Bool())},
      {StringVal("eu").Mark(SensitiveMark()), NumberIntVal(4), StringVal("z"), True()},
      {ListVal({StringVal("a")}).value(), NumberIntVal(5), StringVal("z"), True()},
  };
  for (std::size_t r = 0; r < table.size(); ++r) {
    SCOPED_TRACE(r);
    // Build gets a copy of the row here, which leaves table[r] whole for Reference.
    TypedValue got = rows.Build(table[r]).value();
    TypedValue want = Reference(names, table[r]);
    EXPECT_TRUE(got.RawEquals(want)) << got.DebugString() << " vs " << want.DebugString();
    EXPECT_EQ(got.Type(), want.Type());
    EXPECT_EQ(got.ContainsMarked(), want.ContainsMarked());
    EXPECT_EQ(got.IsWhollyKnown(), want.IsWhollyKnown());
    EXPECT_EQ(got.Depth(), want.Depth());
    // The NFC name is the attribute's name.
    EXPECT_TRUE(got.Type().HasAttribute("caf\u00e9"));
  }
}

TEST(ObjectRowsTest, RepeatedNamesKeepTheLaterValue) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::size_t> repeated;
  };
  // With {"b", "b", "a", "a"} the sorted positions are 2, 3, 0, 1; the pair of a sets 3, and the
  // pair of b that follows doesn't overwrite it.
  const std::vector<Case> cases = {
      {{"b", "a", "b"}, 2},
      {{"caf\u00e9", "x", "caf\u0065\u0301"}, 2},  // equal once normalised
      {{"b", "b", "a", "a"}, 3},                   // the first in name order
      {{"a", "b"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    ObjectRows rows(c.names);
    EXPECT_EQ(rows.Repeated(), c.repeated);
    EXPECT_EQ(rows.Names(), c.names);
    std::vector<TypedValue> vals;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      // Each value is its own position, so the result shows which one was kept: {"b", "a", "b"}
      // must give a = 1 and b = 2.
      vals.push_back(NumberIntVal(static_cast<std::int64_t>(i)));
    }
    EXPECT_TRUE(rows.Build(vals).value().RawEquals(Reference(c.names, vals)));
  }
}

TEST(ObjectRowsTest, DepthAndCountAreChecked) {
  ObjectRows rows(std::vector<std::string>{"k"});
  TypedValue v = StringVal("x");
  // Wraps up to the deepest tuple still allowed, so the object around it is one level too many.
  for (int i = 1; i < kMaxValueDepth; ++i) v = TupleVal({v}).value();
  auto deep = rows.Build({v});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "value is nested too deeply");
  ValueType t = ValueType::String();
  // Here only the type is deep, which the separate type depth check in Build has to catch.
  for (int i = 1; i < kMaxValueDepth; ++i) t = ValueType::List(t);
  EXPECT_FALSE(rows.Build({UnknownVal(t)}));
  // A refused row doesn't spoil the builder for later ones.
  EXPECT_TRUE(rows.Build({StringVal("fine")}));
  EXPECT_THROW((void)rows.Build({}), MisuseError);
}

}  // namespace
}  // namespace ovpolicy::value
