/*
 * Checks that Fatal prints its message and ends the process, and that Result calls it when the
 * wrong side is read. Each EXPECT_DEATH statement runs in a child process, so the test itself goes
 * on.
 */
#include "errors/fatal.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/error.h"

namespace ovpolicy::errors {
namespace {

TEST(FatalDeathTest, WritesTheMessageThenAborts) {
  EXPECT_DEATH(Fatal("unknown operation"), "^unknown operation\n$");
  const std::string built = std::string("mode \"x\"") + " registered twice";
  EXPECT_DEATH(Fatal(built), "^mode \"x\" registered twice\n$");
}

TEST(FatalDeathTest, ResultAccessorsOfTheWrongSideAreFatal) {
  const Result<int> ok = 7;
  const Result<int> bad = Error("boom");
  EXPECT_DEATH(bad.value(), "value\\(\\) of a result that holds an error");
  EXPECT_DEATH(ok.error(), "error\\(\\) of a result that holds a value");
}

}  // namespace
}  // namespace ovpolicy::errors
