#include "vyr/json/literal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr::json {
namespace {

TEST(JsonDecodeStringTest, Escapes) {
  struct Case {
    std::string token;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // a lone high surrogate
      {R"("\ude00")", "\xEF\xBF\xBD"},            // a lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                               // a high surrogate before a non-low one
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // UTF-8 is kept as it is
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},  // a byte that forms no character
      {"\"\\u0000\"", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    const DecodedString d = DecodeString(c.token);
    EXPECT_TRUE(d.Ok) << c.token;
    EXPECT_EQ(d.Text, c.text) << c.token;
  }
}

TEST(JsonDecodeStringTest, ErrorOffsetsIncludeTheFailingByte) {
  struct Case {
    std::string token;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {R"("abc)", 4},                     // ended too early: the token's length
      {R"(")", 1},        {R"("a\)", 3},  // a backslash at the end
      {R"("a\q")", 4},                    // the bad escape letter is the third byte
      {R"("\u12x4")", 6},                 // the bad hex digit
      {R"("\u12")", 6},                   // the closing quote where a hex digit belongs
      {"\"a\tb\"", 3},                    // a raw control character
      {"\"a\" x", 5},                     // something after the closing quote
  };
  for (const Case& c : cases) {
    const DecodedString d = DecodeString(c.token);
    EXPECT_FALSE(d.Ok) << c.token;
    EXPECT_EQ(d.ErrorOffset, c.offset) << c.token;
  }
  EXPECT_TRUE(DecodeString("\"a\" \n").Ok);  // JSON whitespace may follow
}

TEST(JsonNumberSyntaxTest, ExactlyJsonSyntax) {
  for (const char* ok :
       {"0", "-0", "1", "10", "123.456", "-1.5e10", "1E+2", "1e-2", "0.0", "0e0"}) {
    EXPECT_TRUE(IsJsonNumber(ok)) << ok;
  }
  for (const char* bad :
       {"", "-", "+1", ".5", "01", "-01", "1.", "1e", "1e+", "1.2.3", "1-2", "--1", "1ee2", "e1"}) {
    EXPECT_FALSE(IsJsonNumber(bad)) << bad;
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::json
