/*
 * Checks the spacing rule through a table of joined results, then checks that copies of a number
 * operand still give its digits.
 */
#include "meta/streams/operand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ovpolicy::meta::streams {
namespace {

// Matches the constructor that takes values with `String()`, so it counts as a non-string and two
// neighbours get a space.
struct Named {
  std::string String() const { return "t.vyr:1,2-3"; }
};

TEST(JoinOperandsTest, SpaceOnlyBetweenTwoNonStrings) {
  const std::string s = "str";
  const errors::Error err("boom");
  const Named named;
  // In "a", 1, 2, "b", 3 only the pair 1, 2 has no string on either side, which gives "a1 2b3".
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {JoinOperands({}), ""},
      {JoinOperands({"[red]single string "}), "[red]single string "},
      {JoinOperands({"a", "b"}), "ab"},
      {JoinOperands({1, 2}), "1 2"},
      {JoinOperands({"a", 1, 2, "b", 3}), "a1 2b3"},
      {JoinOperands({s, std::string_view("view"), s}), "strviewstr"},
      {JoinOperands({true, false, "x", true}), "true falsextrue"},
      {JoinOperands({err, 7}), "boom 7"},
      {JoinOperands({"failed: ", err}), "failed: boom"},
      {JoinOperands({named, named}), "t.vyr:1,2-3 t.vyr:1,2-3"},
      {JoinOperands(
           {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
       "-9223372036854775808 18446744073709551615"},
      {JoinOperands({std::int8_t{-3}, std::uint16_t{65535}}), "-3 65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JoinOperandsTest, CopiedOperandKeepsItsText) {
  // A number owns its text; a copy must not point into the original.
  std::string got;
  {
    const Operand original(12345678901234);
    const Operand copy(original);
    // Listing `copy` copies it once more. `got` owns its bytes, so it can be compared after the
    // operands are gone.
    got = JoinOperands({copy, Operand(original)});
  }
  EXPECT_EQ(got, "12345678901234 12345678901234");
}

}  // namespace
}  // namespace ovpolicy::meta::streams
