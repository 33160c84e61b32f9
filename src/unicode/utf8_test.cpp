/*
 * Checks strict decoding against a table of good and malformed byte sequences, then the prefix
 * scan and the encoder, which is tested by decoding what it wrote.
 */
#include "unicode/utf8.h"

#include <gtest/gtest.h>

namespace ovpolicy::unicode {
namespace {

struct DecodeCase {
  std::string_view bytes;
  std::int32_t codepoint;
  std::size_t length;
};

TEST(Utf8Test, DecodeAtTable) {
  const DecodeCase cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xAF", -1, 1},          // overlong
      {"\xE0\x80\xAF", -1, 1},      // overlong
      {"\xED\xA0\x80", -1, 1},      // encoded surrogate
      {"\xF4\x90\x80\x80", -1, 1},  // above U+10FFFF
      {"\x80", -1, 1},              // stray continuation
      {"\xE2\x82", -1, 1},          // truncated
      {"\xFF", -1, 1},
  };
  for (const auto& c : cases) {
    const Decoded d = DecodeAt(c.bytes, 0);
    // The bytes are printed through gtest because many rows are not valid text.
    EXPECT_EQ(d.Codepoint, c.codepoint) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.Length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, ValidPrefixStopsAtFirstBadByte) {
  // The two bytes of the cut-off character are left out, so the prefix is 3 and not 5.
  EXPECT_EQ(ValidPrefixLength("abc\xE2\x82"), 3u);
  EXPECT_EQ(ValidPrefixLength("\xC3\xA9x"), 3u);
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("a\xC3"));
}

TEST(Utf8Test, AppendRoundTrips) {
  // One code point for each encoded length, plus the highest valid one.
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, c);
    const Decoded d = DecodeAt(s, 0);
    EXPECT_EQ(static_cast<char32_t>(d.Codepoint), c);
    // Equal lengths show that the decoder used up every byte the encoder appended.
    EXPECT_EQ(d.Length, s.size());
  }
}

}  // namespace
}  // namespace ovpolicy::unicode
