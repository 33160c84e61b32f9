/*
 * Checks the map field search with the well-known Struct and Value types, which refer to each
 * other and so also exercise the walk over recursive types.
 */
#include "casetest/ov/proto_maps.h"

#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include <string_view>

namespace ovpolicy::casetest {
namespace {

// google.protobuf.Struct has the map field "fields"; Value holds a Struct as "struct_value".
TEST(NamesMapField, FindsMapFieldsOfTheTypeAndOfTypesWithinIt) {
  struct Case {
    std::string_view text;
    bool names;
  };
  const Case cases[] = {
      {"fields { key: \"a\" }", true},
      {"fields{key:\"a\"}", true},
      {"", false},
      {"a_fields { }", false},
      {"# fields\n", false},
      {"x: \"fields \\\" fields\"", false},
  };
  // The text is printed on failure to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(NamesMapField(*google::protobuf::Struct::descriptor(), c.text), c.names) << c.text;
  }
  // Value has no map field of its own; "fields" is found through the type of struct_value.
  const auto& value = *google::protobuf::Value::descriptor();
  EXPECT_TRUE(NamesMapField(value, "struct_value { fields { key: \"a\" } }"));
  EXPECT_FALSE(NamesMapField(value, "string_value: \"fields\""));
}

}  // namespace
}  // namespace ovpolicy::casetest
