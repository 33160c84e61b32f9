// Literal decoding paths that scanned input cannot reach; the escape table and the sign units
// are covered by the case files in testdata/string_literals.
#include "vyr/vyrsyntax/string_literal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// A token of kind `type` standing for the whole of `bytes`, which must outlive its source.
struct Lit {
  Lit(TokenType type, std::string_view bytes)
      : token{0, static_cast<std::uint32_t>(bytes.size()), type, 1, 1}, source{bytes, "t.vyr", 0} {}
  Token token;
  TokenSource source;
};

StringLiteral ParseStringLiteralToken(const Lit& lit) {
  return vyrsyntax::ParseStringLiteralToken(lit.token, lit.source);
}

bool Matches(const Keyword& keyword, const Lit& lit) {
  return keyword.TokenMatches(lit.token, lit.source);
}

TEST(StringLiteral, BackslashAtTheEnd) {
  StringLiteral r = ParseStringLiteralToken(Lit(TokenQuotedLit, "ab\\"));
  EXPECT_EQ(r.Text, "ab\\");
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Detail,
            "Backslash must be followed by an escape sequence selector character.");
  EXPECT_EQ(r.Diags[0]->Subject->Start.Column, 3);
  EXPECT_EQ(r.Diags[0]->Subject->End.Byte, 3);
}

TEST(StringLiteral, BackslashBeforeBadByteStandsAlone) {
  StringLiteral r = ParseStringLiteralToken(Lit(TokenQuotedLit, "\\\xFFz"));
  EXPECT_EQ(r.Text, "\\\xFFz");
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Subject->End.Byte, 1);
}

TEST(StringLiteral, PiecesOfSignRunsAndEscapes) {
  EXPECT_EQ(ScanStringLit("a$$$b%%{c\\u00e9f\r\nx\ry", true),
            (std::vector<std::string_view>{"a", "$$", "$", "b", "%%{", "c", "\\u00e9", "f", "\r\n",
                                           "x", "\r", "y"}));
  // Outside quotes a backslash is plain text.
  EXPECT_EQ(ScanStringLit("a\\nb$%", false), (std::vector<std::string_view>{"a\\nb", "$", "%"}));
}

TEST(StringLiteral, LineEndingsMoveTheRange) {
  // A heredoc literal that spans a line ending: the escape after it is on the next line.
  StringLiteral r = ParseStringLiteralToken(Lit(TokenQuotedLit, "a\nb\\q"));
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Subject->Start.Line, 2);
  EXPECT_EQ(r.Diags[0]->Subject->Start.Column, 2);
  EXPECT_EQ(r.Diags[0]->Subject->Start.Byte, 3);
}

TEST(StringLiteral, EachBadEscapeIsPlacedPieceByPiece) {
  // A combining mark after an escape is a cluster of its own (pieces never share a cluster),
  // and a lone carriage return starts a line inside a literal.
  StringLiteral r = ParseStringLiteralToken(Lit(TokenQuotedLit, "\\u0065\u0301\\q\r\\z\\w"));
  EXPECT_EQ(r.Text, "e\u0301q\rzw");
  struct Want {
    int line, column, byte, endColumn, endByte;
  };
  const std::vector<Want> want = {{1, 8, 8, 10, 10}, {2, 1, 11, 3, 13}, {2, 3, 13, 5, 15}};
  ASSERT_EQ(r.Diags.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const vyr::Range& at = *r.Diags[i]->Subject;
    EXPECT_EQ(at.Start, vyr::Pos(want[i].line, want[i].column, want[i].byte)) << i;
    EXPECT_EQ(at.End, vyr::Pos(want[i].line, want[i].endColumn, want[i].endByte)) << i;
  }
}

TEST(StringLiteral, PlainTextIsTakenWhole) {
  for (const TokenType type : {TokenQuotedLit, TokenStringLit}) {
    StringLiteral r = ParseStringLiteralToken(Lit(type, "plain text, caf\u00e9"));
    EXPECT_EQ(r.Text, "plain text, caf\u00e9");
    EXPECT_TRUE(r.Diags.empty());
  }
  // Outside quotes a backslash stands for itself.
  EXPECT_EQ(ParseStringLiteralToken(Lit(TokenStringLit, "a\\qb")).Text, "a\\qb");
}

TEST(StringLiteralDeathTest, OtherKindsAbort) {
  EXPECT_DEATH(ParseStringLiteralToken(Lit(TokenIdent, "x")),
               "ParseStringLiteralToken can only be used with TokenStringLit and TokenQuotedLit "
               "tokens");
}

TEST(Keyword, MatchesIdentifiersByExactBytes) {
  EXPECT_TRUE(Matches(forKeyword, Lit(TokenIdent, "for")));
  EXPECT_FALSE(Matches(forKeyword, Lit(TokenIdent, "For")));
  EXPECT_FALSE(Matches(forKeyword, Lit(TokenIdent, "fore")));
  EXPECT_FALSE(Matches(inKeyword, Lit(TokenQuotedLit, "in")));
  EXPECT_TRUE(Matches(endforKeyword, Lit(TokenIdent, "endfor")));
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
