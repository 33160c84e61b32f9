/*
 * Checks the hexadecimal functions with tables of inputs: one test runs each row through HexEncode
 * and back through HexDecode, the other covers upper-case digits and inputs that HexDecode must
 * refuse.
 */
#include "strings/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace ovpolicy::strings {
namespace {

TEST(HexTest, EncodesEachByteAsTwoLowerCaseDigits) {
  struct Row {
    std::string bytes, hex;
  };
  const Row rows[] = {
      {"", ""},       {std::string(1, '\0'), "00"}, {"\x01\x7f\x80\xff", "017f80ff"},
      {"kv", "6b76"}, {"\xab\xcd\xef", "abcdef"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HexEncode(r.bytes), r.hex);
    const auto back = HexDecode(r.hex);
    ASSERT_TRUE(back.has_value()) << r.hex;
    EXPECT_EQ(*back, r.bytes) << r.hex;
  }
  const std::array<std::uint8_t, 3> raw = {0x00, 0x9a, 0xff};
  // The array converts to a span but not to a string_view, so this call picks the overload for raw
  // bytes.
  EXPECT_EQ(HexEncode(raw), "009aff");
}

TEST(HexTest, DecodesEitherCaseAndRefusesWhatIsNotHex) {
  struct Row {
    std::string hex;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"ABcd", std::string("\xab\xcd")},
      {"0a0B", std::string("\x0a\x0b")},
      {"a", std::nullopt},  // odd length
      {"abc", std::nullopt},
      {"zz", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {" 0a", std::nullopt},  // no space skipped
      {"0a ", std::nullopt},
      {"g0", std::nullopt},
      {"0G", std::nullopt},
  };
  // Compares whole optionals, so an expected refusal matches only nullopt and not an empty string.
  for (const Row& r : rows) EXPECT_EQ(HexDecode(r.hex), r.bytes) << "input: " << r.hex;
}

}  // namespace
}  // namespace ovpolicy::strings
