/*
 * Runs ParseDecimal over a table of texts at and just beyond its limits, checking either the value
 * or the exact error message.
 */
#include "plugrine/decimal.h"

#include <gtest/gtest.h>

namespace ovpolicy::plugrine {
namespace {

TEST(ParseDecimal, Cases) {
  struct Case {
    const char* in;
    std::int64_t value;
    // Null means the text must parse and value is compared; otherwise this is the whole expected
    // message and value is ignored.
    const char* error;
  } cases[] = {
      {"1", 1, nullptr},
      {"007", 7, nullptr},
      {"+5", 5, nullptr},
      {"-12", -12, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "decimal integer \"9223372036854775808\" is out of range"},
      {"-99999999999999999999", 0, "decimal integer \"-99999999999999999999\" is out of range"},
      {"", 0, "invalid decimal integer \"\""},
      {"+", 0, "invalid decimal integer \"+\""},
      {" 1", 0, "invalid decimal integer \" 1\""},
      {"1x", 0, "invalid decimal integer \"1x\""},
      {"0x10", 0, "invalid decimal integer \"0x10\""},
      {"\t", 0, "invalid decimal integer \"\\t\""},
  };
  for (const Case& c : cases) {
    // Names the input in a failure, since the checks are shared by all the rows.
    SCOPED_TRACE(c.in);
    auto r = ParseDecimal(c.in);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r.value(), c.value);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine
