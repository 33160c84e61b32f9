/*
 * Checks the tokenizer with short inputs. One helper turns a whole input into a line of token
 * kinds and byte spans, or an error text, which covers spans and errors; another table scans
 * single strings and compares their decoded bytes.
 */
#include "jsonscan/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::jsonscan {
namespace {

// Scans `in` whole: "kind@begin-end" per token, or the error text.
std::string Tokens(std::string_view in) {
  Scanner s(in);
  std::string out;
  Token t;
  while (true) {
    // Tokens read before the error stay in front of its text.
    if (!s.Next(t)) return out + "error: " + s.error().Message(in);
    if (t.Kind == TokenKind::End) return out + "end@" + std::to_string(t.Begin);
    // The kind is printed as its enum number, so reordering TokenKind changes the expected
    // strings.
    out += std::to_string(static_cast<int>(t.Kind)) + "@" + std::to_string(t.Begin) + "-" +
           std::to_string(t.End) + " ";
  }
}

TEST(ScannerTest, TokensAndSpans) {
  // Kinds: 1 [, 2 ], 3 {, 4 }, 5 comma, 6 colon, 7 string, 8 number, 9 true, 10 false, 11 null.
  EXPECT_EQ(Tokens(" [1, -0.5e+3]"), "1@1-2 8@2-3 5@3-4 8@5-12 2@12-13 end@13");
  // The escaped quote does not end the string: span 1-7 holds six bytes, the backslash and both
  // outer quotes included.
  EXPECT_EQ(Tokens("{\"a\\\"b\":true}"), "3@0-1 7@1-7 6@7-8 9@8-12 4@12-13 end@13");
  EXPECT_EQ(Tokens("false null"), "10@0-5 11@6-10 end@10");
  EXPECT_EQ(Tokens(""), "end@0");
}

TEST(ScannerTest, Errors) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"tru", "error: unexpected end of JSON input"},
      {"trux", "error: invalid character \"x\" at offset 3"},
      {"\"abc", "error: unexpected end of JSON input"},
      {"\"a\nb\"", "error: invalid character \"\\n\" at offset 2"},
      {"\"\\q\"", "error: invalid character \"q\" at offset 2"},
      {"\"\\u12g4\"", "error: invalid character \"g\" at offset 5"},
      {"01", "8@0-1 8@1-2 end@2"},  // the grammar is the parser's business
      {"1.", "error: unexpected end of JSON input"},
      {"1.e", "error: invalid character \"e\" at offset 2"},
      {"-x", "error: invalid character \"x\" at offset 1"},
      {"@", "error: invalid character \"@\" at offset 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.in), c.want) << c.in;
}

TEST(ScannerTest, DecodeString) {
  struct Case {
    std::string in, want;
  };
  // Raw literals leave the escapes for the scanner to resolve; the last case is a plain literal,
  // so its two bytes are already in the input.
  std::vector<Case> cases = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},  // lone high surrogate
      {R"("\ude00")", "\xef\xbf\xbd"},    // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},                         // high surrogate before a non-surrogate
      {"\"\xff\xfe\"", "\xff\xfe"},  // invalid UTF-8 passes through
  };
  for (const Case& c : cases) {
    // The scanner only views `c.in`, which outlives it in `cases`.
    Scanner s(c.in);
    Token t;
    // DecodeString needs a scanned string token, so a failure here ends the test at once.
    ASSERT_TRUE(s.Next(t)) << c.in;
    ASSERT_EQ(t.Kind, TokenKind::String);
    EXPECT_EQ(s.DecodeString(t), c.want) << c.in;
  }
}

}  // namespace
}  // namespace ovpolicy::jsonscan
