// Rows whose input can be as deep as a value may be: they recurse within the stack a worker
// thread has.
#include <gtest/gtest.h>

#include "stdlib/rows_testing.h"
#include "value/stack_testing.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

// A tuple nested `depth` levels deep around "x".
value::TypedValue Nested(int depth) {
  value::TypedValue v = value::StringVal("x");
  for (int i = 1; i < depth; ++i) v = value::TupleVal({v, value::NumberIntVal(i)}).value();
  return v;
}

TEST(CollectionsTest, FlattenOfTheDeepestValueFitsAWorkerStack) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const value::TypedValue arg = Nested(value::kMaxValueDepth);
  value::Expected<value::TypedValue, value::CallError> got = value::CallError::Plain("not run");
  ASSERT_TRUE(value::testing::RunOnStack(value::testing::kDeepValueStack, [&] {
    got = testing::StandardRow("core::flatten").Call({&arg, 1});
  }));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->LengthInt(), value::kMaxValueDepth);  // "x" and one number per level
  EXPECT_TRUE(got->Index(value::NumberIntVal(0)).RawEquals(value::StringVal("x")));
}

}  // namespace
}  // namespace ovpolicy::stdlib
