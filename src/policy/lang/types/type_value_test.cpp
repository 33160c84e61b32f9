/*
 * Tests the type capsule: which values are equal, what `HeldType` gives or throws, and the JSON
 * written for a held type.
 */
#include "policy/lang/types/type_value.h"

#include <gtest/gtest.h>

#include "value/convert.h"
#include "value/number.h"
#include "value/value.h"

namespace ovpolicy::policy::lang::types {
namespace {

using value::ValueType;

TEST(TypeValueTest, EqualOnlyToItselfAndNamedType) {
  value::TypedValue a = TypeVal(ValueType::Number());
  value::TypedValue b = TypeVal(ValueType::Number());
  EXPECT_TRUE(value::Equals(a, a).True());
  // A copy shares the payload and so stays equal, while `b` has a payload of its own for the same
  // type.
  value::TypedValue copy = a;
  EXPECT_TRUE(value::Equals(a, copy).True());
  EXPECT_FALSE(value::Equals(a, b).True());
  EXPECT_EQ(a.Type().FriendlyName(), "type");
  EXPECT_EQ(HeldType(a), ValueType::Number());
  EXPECT_THROW(HeldType(value::StringVal("x")), value::MisuseError);
}

TEST(TypeValueTest, JsonIsTheHeldTypesJson) {
  // The attributes are given as b, a but written in name order; the optional "b" is listed again
  // in a third array element.
  auto obj = ValueType::ObjectWithOptional(
      {{"b", ValueType::List(ValueType::String())}, {"a", ValueType::Number()}}, {"b"});
  ASSERT_TRUE(obj);
  const auto& ops = TypeValueType()->Ops();
  value::TypedValue v = TypeVal(*obj);
  auto json = ops.ToJson(v.EncapsulatedValue());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"(["object",{"a":"number","b":["list","string"]},["b"]])");
  EXPECT_EQ(*ops.ToJson(TypeVal(ValueType::Dynamic()).EncapsulatedValue()), "\"dynamic\"");
}

}  // namespace
}  // namespace ovpolicy::policy::lang::types
