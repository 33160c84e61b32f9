#include "vyr/json/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr::json {
namespace {

// "KIND BYTES L,C-L,C [B,B)" for each token.
std::vector<std::string> Render(const TokenList& list) {
  std::vector<std::string> out;
  for (const Token& t : list.Tokens) {
    out.push_back(TokenTypeName(t.Type) + " " + std::string(t.Bytes) + " " +
                  std::to_string(t.Start.Line) + "," + std::to_string(t.Start.Column) + "-" +
                  std::to_string(t.End.Line) + "," + std::to_string(t.End.Column) + " [" +
                  std::to_string(t.Start.Byte) + "," + std::to_string(t.End.Byte) + ")");
  }
  return out;
}

TEST(JsonScanTest, EveryTokenKindWithPositions) {
  const TokenList list = Scan("{\"a\":[1,-2.5e3]=true_x}", "t.json", kInitialPos);
  EXPECT_EQ(list.Filename, "t.json");
  const std::vector<std::string> want = {
      "TokenBraceO { 1,1-1,2 [0,1)",        "TokenString \"a\" 1,2-1,5 [1,4)",
      "TokenColon : 1,5-1,6 [4,5)",         "TokenBrackO [ 1,6-1,7 [5,6)",
      "TokenNumber 1 1,7-1,8 [6,7)",        "TokenComma , 1,8-1,9 [7,8)",
      "TokenNumber -2.5e3 1,9-1,15 [8,14)", "TokenBrackC ] 1,15-1,16 [14,15)",
      "TokenEquals = 1,16-1,17 [15,16)",    "TokenKeyword true_x 1,17-1,23 [16,22)",
      "TokenBraceC } 1,23-1,24 [22,23)",    "TokenEOF  1,24-1,24 [23,23)",
  };
  EXPECT_EQ(Render(list), want);
  EXPECT_EQ(list.Tokens.back().Type, TokenEOF);
  EXPECT_EQ(static_cast<int>(TokenEOF), 0x2404);
}

TEST(JsonScanTest, WhitespaceColumns) {
  // A tab counts two columns, a carriage return none, a line feed starts a new line.
  const TokenList list = Scan("\t1 \r\n\r2\r\n", "t.json", kInitialPos);
  const std::vector<std::string> want = {
      "TokenNumber 1 1,3-1,4 [1,2)",
      "TokenNumber 2 2,1-2,2 [6,7)",
      "TokenEOF  3,1-3,1 [9,9)",
  };
  EXPECT_EQ(Render(list), want);
}

TEST(JsonScanTest, StartPositionCarriesThrough) {
  const TokenList list = Scan("[\n 1]", "f.json", Pos{10, 5, 100});
  const std::vector<std::string> want = {
      "TokenBrackO [ 10,5-10,6 [100,101)",
      "TokenNumber 1 11,2-11,3 [103,104)",
      "TokenBrackC ] 11,3-11,4 [104,105)",
      "TokenEOF  11,4-11,4 [105,105)",
  };
  EXPECT_EQ(Render(list), want);
  EXPECT_EQ(list.RangeOf(list.Tokens[1]).String(), "f.json:11,2-3");
}

TEST(JsonScanTest, StringColumnsCountGraphemeClusters) {
  // e + combining acute is one cluster of three bytes; the flag pair is one cluster of eight.
  const TokenList list =
      Scan("\"e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\" 1", "t.json", kInitialPos);
  ASSERT_EQ(list.Tokens.size(), 3u);
  EXPECT_EQ(list.Tokens[0].Type, TokenString);
  EXPECT_EQ(list.Tokens[0].End, (Pos{1, 5, 13}));
  EXPECT_EQ(list.Tokens[1].Start, (Pos{1, 6, 14}));
}

TEST(JsonScanTest, ClusterNeverSwallowsTheClosingQuote) {
  // U+0600 joins with whatever follows it in a grapheme cluster; the string still ends at the
  // quote after it.
  const TokenList list = Scan("[\"\xD8\x80\", \"\xD8\x80\\n\"]", "t.json", kInitialPos);
  ASSERT_EQ(list.Tokens.size(), 6u);
  EXPECT_EQ(list.Tokens[1].Type, TokenString);
  EXPECT_EQ(std::string(list.Tokens[1].Bytes), "\"\xD8\x80\"");
  EXPECT_EQ(list.Tokens[1].End, (Pos{1, 5, 5}));
  EXPECT_EQ(std::string(list.Tokens[3].Bytes), "\"\xD8\x80\\n\"");
  EXPECT_EQ(list.Tokens[4].Type, TokenBrackC);
}

TEST(JsonScanTest, StringEscapesAndEnds) {
  struct Case {
    std::string src;
    std::string token;             // bytes of the string token
    std::vector<TokenType> after;  // kinds of the following tokens
  };
  const std::vector<Case> cases = {
      {"\"a\\\"b\" 1", "\"a\\\"b\"", {TokenNumber, TokenEOF}},  // escaped quote stays inside
      {"\"a\\\\\" 1", "\"a\\\\\"", {TokenNumber, TokenEOF}},    // escaped backslash, then the end
      {"\"ab\ncd\"", "\"ab", {TokenKeyword, TokenString, TokenEOF}},  // a raw line feed ends it
      {"\"abc", "\"abc", {TokenEOF}},                                 // end of input ends it
      {"\"a\\q\"", "\"a\\q\"", {TokenEOF}},                           // escapes are not checked
  };
  for (const Case& c : cases) {
    const TokenList list = Scan(c.src, "t.json", kInitialPos);
    ASSERT_GE(list.Tokens.size(), 1u + c.after.size()) << c.src;
    EXPECT_EQ(list.Tokens[0].Type, TokenString) << c.src;
    EXPECT_EQ(std::string(list.Tokens[0].Bytes), c.token) << c.src;
    ASSERT_EQ(list.Tokens.size(), 1 + c.after.size()) << c.src;
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(list.Tokens[i + 1].Type, c.after[i]) << c.src;
  }
}

TEST(JsonScanTest, NumberAndKeywordRuns) {
  const TokenList list = Scan("1-2 +1 1.2.3 true1 .e", "t.json", kInitialPos);
  std::vector<std::string> got;
  for (const Token& t : list.Tokens)
    got.push_back(TokenTypeName(t.Type) + ":" + std::string(t.Bytes));
  const std::vector<std::string> want = {"TokenNumber:1-2",   "TokenNumber:+1", "TokenNumber:1.2.3",
                                         "TokenKeyword:true", "TokenNumber:1",  "TokenNumber:.e",
                                         "TokenEOF:"};
  EXPECT_EQ(got, want);
}

TEST(JsonScanTest, InvalidByteStopsTheScan) {
  // The first byte of a two-byte character outside a string: one byte, one column; nothing
  // after it is scanned.
  const TokenList list = Scan("[1, \xC3\xA9, 2]", "t.json", kInitialPos);
  const std::vector<std::string> want = {
      "TokenBrackO [ 1,1-1,2 [0,1)", "TokenNumber 1 1,2-1,3 [1,2)",
      "TokenComma , 1,3-1,4 [2,3)",  "TokenInvalid \xC3 1,5-1,6 [4,5)",
      "TokenEOF  1,6-1,6 [5,5)",
  };
  EXPECT_EQ(Render(list), want);
  // A byte-order mark is not whitespace.
  const TokenList bom = Scan("\xEF\xBB\xBF{}", "t.json", kInitialPos);
  ASSERT_EQ(bom.Tokens.size(), 2u);
  EXPECT_EQ(bom.Tokens[0].Type, TokenInvalid);
  EXPECT_EQ(bom.Tokens[1].Start, (Pos{1, 2, 1}));
}

TEST(JsonScanTest, EmptyInputIsJustEndOfInput) {
  const TokenList list = Scan(" \n ", "t.json", kInitialPos);
  ASSERT_EQ(list.Tokens.size(), 1u);
  EXPECT_EQ(list.Tokens[0].Type, TokenEOF);
  EXPECT_EQ(list.Tokens[0].Start, (Pos{2, 2, 3}));
  EXPECT_EQ(list.Tokens[0].End, list.Tokens[0].Start);
}

// The one-token scanner the parser pulls from gives the list's tokens, then only TokenEOF at
// the same place, also after a byte that stops the scan.
TEST(JsonScanTest, OneTokenScannerMatchesTheList) {
  const Pos start{3, 5, 40};
  for (const std::string src : {"{\"a\": [1, -2e3, \"caf\xC3\xA9\\n\"], \"b\": null}",
                                "[1, \xC3\xA9, 2]", "\t\r\n", "\"open", "x_y 12"}) {
    SCOPED_TRACE(src);
    const TokenList list = Scan(src, "t.json", start);
    Scanner scanner(src, start);
    TokenList pulled;
    for (std::size_t i = 0; i < list.Tokens.size(); ++i) pulled.Tokens.push_back(scanner.Next());
    EXPECT_EQ(Render(pulled), Render(list));
    const Token& last = list.Tokens.back();
    for (int again = 0; again < 2; ++again) {
      const Token extra = scanner.Next();
      EXPECT_EQ(extra.Type, TokenEOF);
      EXPECT_EQ(extra.Start, last.Start);
      EXPECT_EQ(extra.End, last.End);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::json
