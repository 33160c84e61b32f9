/*
 * Checks the quoted form byte for byte, from plain ASCII through controls and multi-byte
 * characters to malformed UTF-8. Separate tests cover appending to existing text and the printable
 * check that chooses between keeping and escaping a character.
 */
#include "unicode/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::unicode {
namespace {

TEST(QuoteTest, EscapesAndKeepsPrintable) {
  struct Case {
    // Holds its own length, so the input that begins with a NUL byte keeps all four of its bytes.
    std::string in;
    std::string want;
  };
  // Raw literals spell out the expected backslashes as they appear in the output; ordinary
  // literals are used where the expected text contains the UTF-8 bytes themselves.
  const Case cases[] = {
      {"", R"("")"},
      {"abc def", R"("abc def")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // é €: kept
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                  // emoji: kept
      {"e\xCC\x81", "\"e\xCC\x81\""},                                // combining mark: kept
      {"\xC2\xA0", R"("\u00a0")"},                                   // no-break space
      {"\xE2\x80\x8B", R"("\u200b")"},                               // zero width space
      {"\xC2\x85", R"("\u0085")"},                                   // C1 control
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                       // language tag
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},                       // non-character
      {"a\xFFz", R"("a\xffz")"},                                     // invalid byte
      {"\xC3", R"("\xc3")"},                                         // truncated sequence
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                         // encoded surrogate
      {"\xC0\xAF", R"("\xc0\xaf")"},                                 // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in;
  }
}

// Starts from a non-empty string to show that the earlier content survives and the opening quote
// follows it directly.
TEST(QuoteTest, AppendQuotedAppends) {
  std::string out = "name ";
  AppendQuoted(out, "x\n");
  EXPECT_EQ(out, R"(name "x\n")");
}

TEST(QuoteTest, IsPrintable) {
  EXPECT_TRUE(IsPrintable(U'a'));
  EXPECT_TRUE(IsPrintable(U' '));
  EXPECT_TRUE(IsPrintable(U'\u20AC'));
  EXPECT_FALSE(IsPrintable(U'\n'));
  EXPECT_FALSE(IsPrintable(U'\u2028'));  // line separator
  EXPECT_FALSE(IsPrintable(U'\u0378'));  // unassigned
  // The first value past the last code point, 0x10FFFF, is rejected by the range check before any
  // category lookup.
  EXPECT_FALSE(IsPrintable(static_cast<char32_t>(0x110000)));
}

}  // namespace
}  // namespace ovpolicy::unicode
