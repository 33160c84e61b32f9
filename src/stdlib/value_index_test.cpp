/*
 * Checks that the index follows language equality and not key text: values that share a key but
 * differ in type stay apart, while equal values written differently count as one.
 */
#include "stdlib/value_index.h"
#include "value/number.h"
#include "value/type.h"
#include "value/value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovpolicy::stdlib {
namespace {

using value::TypedValue;

TEST(ValueIndexTest, LanguageEquality) {
  ValueIndex idx;
  EXPECT_TRUE(idx.Insert(value::NumberIntVal(1)));
  // 1 and 1.0 are the same number, so the second insert is refused.
  EXPECT_FALSE(idx.Insert(value::ParseNumberVal("1.0").value()));
  EXPECT_TRUE(idx.Insert(value::StringVal("1")));  // same key text, another type
  EXPECT_TRUE(idx.Insert(value::ListVal({value::NumberIntVal(1)}).value()));
  EXPECT_TRUE(idx.Insert(value::TupleVal({value::NumberIntVal(1)}).value()));  // same key
  EXPECT_TRUE(idx.Insert(value::NullVal(value::ValueType::String())));
  EXPECT_FALSE(idx.Insert(value::NullVal(value::ValueType::Number())));  // nulls are all equal

  EXPECT_TRUE(idx.Contains(value::StringVal("1")));
  EXPECT_TRUE(idx.Contains(value::TupleVal({value::NumberIntVal(1)}).value()));
  EXPECT_FALSE(idx.Contains(value::StringVal("2")));
  // The stored tuple holds the number 1; a string element of the same text makes a different
  // value.
  EXPECT_FALSE(idx.Contains(value::TupleVal({value::StringVal("1")}).value()));
}

// Capsules all share one key, so their own equality decides within the bucket.
TEST(ValueIndexTest, CapsulesCompareByTheirHook) {
  value::CapsuleOps ops;
  ops.Equals = [](const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
  };
  auto type = value::CapsuleType::Make("counter", "counter", ops);
  // Every call allocates a fresh int, so two capsules of 1 have different pointers and can match
  // only through the `Equals` hook.
  auto capsule = [&](int n) { return value::CapsuleVal(type, std::make_shared<const int>(n)); };
  ValueIndex idx;
  EXPECT_TRUE(idx.Insert(capsule(1)));
  EXPECT_TRUE(idx.Insert(capsule(2)));
  EXPECT_FALSE(idx.Insert(capsule(1)));
  EXPECT_TRUE(idx.Contains(capsule(2)));
  EXPECT_FALSE(idx.Contains(capsule(3)));
}

}  // namespace
}  // namespace ovpolicy::stdlib
