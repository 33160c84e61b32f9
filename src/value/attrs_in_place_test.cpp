#include "value/attrs_in_place.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "value/marks.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// The names and values `AttrsInPlace` reads, as text.
std::vector<std::string> Rows(const TypedValue& v) {
  std::vector<std::string> out;
  for (const auto& [name, el] : AttrsInPlace(v)) out.push_back(name + "=" + el.DebugString());
  return out;
}

TEST(AttrsInPlaceTest, AKnownObjectOrMapGivesItsStoredAttributesOthersNone) {
  const TypedValue obj =
      *ObjectVal({{"b", StringVal("x")}, {"cafe\u0301", NumberIntVal(1)}, {"a", True()}});
  const TypedValue map = *MapVal({{"k", StringVal("v")}, {"j", StringVal("w")}});
  // In byte order of names, the name put in NFC as the object keeps it.
  EXPECT_EQ(Rows(obj), (std::vector<std::string>{"a=" + True().DebugString(),
                                                 "b=" + StringVal("x").DebugString(),
                                                 "caf\u00e9=" + NumberIntVal(1).DebugString()}));
  EXPECT_EQ(Rows(map), (std::vector<std::string>{"j=" + StringVal("w").DebugString(),
                                                 "k=" + StringVal("v").DebugString()}));
  // Each value is the one the object stores.
  ASSERT_EQ(AttrsInPlace(obj).size(), 3u);
  EXPECT_EQ(&AttrsInPlace(obj)[1].second, obj.AttrInPlace("b"));
  for (const TypedValue& none :
       {obj.Mark(SensitiveMark()), NullVal(obj.Type()), UnknownVal(obj.Type()), EmptyObjectVal(),
        *ListVal({StringVal("a")}), StringVal("a"), TypedValue()}) {
    EXPECT_TRUE(AttrsInPlace(none).empty()) << none.DebugString();
  }
}

}  // namespace
}  // namespace ovpolicy::value
