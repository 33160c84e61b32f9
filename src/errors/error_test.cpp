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

TEST(ErrorTest, KindStaysReachableThroughWrapping) {
  const Error cancelled("context cancelled", Kind::Cancelled);
  const Error wrapped("listing versions for a/b: context cancelled",
                      Error("GET u failed after 3 attempts: context cancelled", cancelled));
  EXPECT_EQ(wrapped.kind(), Kind::Other);
  EXPECT_TRUE(Is(wrapped, Kind::Cancelled));
  EXPECT_FALSE(Is(wrapped, Kind::DeadlineExceeded));
  EXPECT_TRUE(Is(Error("late", Kind::DeadlineExceeded), Kind::DeadlineExceeded));
  EXPECT_FALSE(Is(Error("plain"), Kind::Cancelled));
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
