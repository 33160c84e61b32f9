#include "errors/error.h"

#include <gtest/gtest.h>

namespace ovpolicy::errors {
namespace {

TEST(ErrorTest, KeepsWrappedCause) {
  const Error inner("value out of range");
  const Error outer("Error parsing version: value out of range", inner);
  EXPECT_EQ(outer.Message(), "Error parsing version: value out of range");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "value out of range");
  EXPECT_EQ(inner.Cause(), nullptr);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  const Result<int> ok = 7;
  const Result<int> bad = Error("boom");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "boom");
}

}  // namespace
}  // namespace ovpolicy::errors
