/*
 * Checks that errors keep their causes and kinds through wrapping, and that Result holds either a
 * value or an error. The wrapping tests build chains from the inside out, then ask the outermost
 * error.
 */
#include "errors/error.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::errors {
namespace {

// The outer message is passed in full, since the constructor does not add the cause's text. The
// cause is held as a copy of `inner`.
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
  // Three levels deep: neither wrapper is given a kind, so both are Other and only the walk in
  // `Is` finds Cancelled at the bottom.
  const Error wrapped("listing versions for a/b: context cancelled",
                      Error("GET u failed after 3 attempts: context cancelled", cancelled));
  EXPECT_EQ(wrapped.Kind(), Kind::Other);
  EXPECT_TRUE(Is(wrapped, Kind::Cancelled));
  EXPECT_FALSE(Is(wrapped, Kind::DeadlineExceeded));
  EXPECT_TRUE(Is(Error("late", Kind::DeadlineExceeded), Kind::DeadlineExceeded));
  EXPECT_FALSE(Is(Error("plain"), Kind::Cancelled));
}

TEST(ErrorTest, AKindCanMarkAWrappedFailure) {
  const Error cut("GET u: connection reset",
                  Error("context deadline exceeded", Kind::DeadlineExceeded));
  // Marking builds a new outer error around a copy of `cut`, so the chain is Retryable, Other,
  // DeadlineExceeded, and `cut` itself does not become Retryable.
  const Error marked(cut.Message(), Kind::Retryable, cut);
  EXPECT_EQ(marked.Message(), "GET u: connection reset");
  EXPECT_EQ(marked.Kind(), Kind::Retryable);
  ASSERT_NE(marked.Cause(), nullptr);
  EXPECT_EQ(marked.Cause()->Message(), cut.Message());
  EXPECT_TRUE(Is(marked, Kind::DeadlineExceeded));  // the cause's kind stays reachable
  EXPECT_FALSE(Is(marked, Kind::NotFound));
  EXPECT_FALSE(Is(cut, Kind::Retryable));
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  const Result<int> ok = 7;
  const Result<int> bad = Error("boom");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "boom");
}

TEST(ErrorTest, ResultOverAnotherErrorTypeGivesItsValueToChange) {
  struct Status {
    int code;
  };
  // The error type need not be errors::Error; a plain struct will do.
  Result<std::string, Status> ok = std::string("abc");
  ok.value() += "d";
  EXPECT_EQ(ok.value(), "abcd");
  // The non-const value() returns a reference, so the string can be moved out.
  const std::string moved = std::move(ok.value());
  EXPECT_EQ(moved, "abcd");
  const Result<std::string, Status> failed = Status{14};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 14);
}

}  // namespace
}  // namespace ovpolicy::errors
