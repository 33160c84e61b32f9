/*
 * Checks how the token parser recovers from errors, along with its table of bracket pairs. Each
 * recovery test scans a short source, may read a few tokens, calls one recovery method, then
 * checks where reading resumes and that the recovery flag is set. Byte offsets tell the right
 * closer from a nested one.
 */
#include "vyr/vyrsyntax/parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Members are initialised in the order declared, so `src` must stay before `peeker`, which scans
// it, and `peeker` before `parser`.
struct Fixture {
  explicit Fixture(std::string s)
      : src(std::move(s)),
        peeker(ScanTokens(src, "t.vyr", vyr::kInitialPos, ScanMode::Normal), false),
        parser(peeker) {}
  std::string src;
  Peeker peeker;
  Parser parser;
};

TEST(Parser, OppositeBracket) {
  EXPECT_EQ(OppositeBracket(TokenOBrace), TokenCBrace);
  EXPECT_EQ(OppositeBracket(TokenCHeredoc), TokenOHeredoc);
  EXPECT_EQ(OppositeBracket(TokenTemplateControl), TokenTemplateSeqEnd);
  // One closer serves both "${" and "%{", so the mapping back is not symmetric: it gives the
  // interpolation opener.
  EXPECT_EQ(OppositeBracket(TokenTemplateSeqEnd), TokenTemplateInterp);
  EXPECT_EQ(OppositeBracket(TokenEOF), TokenNil);
  EXPECT_EQ(OppositeBracket(TokenIdent), TokenNil);
}

TEST(Parser, RecoverSkipsNestedBraces) {
  Fixture f("a { b { c } d } e }");
  f.parser.Read();  // a
  f.parser.Read();  // {
  EXPECT_FALSE(f.parser.Recovery);
  Token end = f.parser.Recover(TokenCBrace);
  EXPECT_EQ(end.Type, TokenCBrace);
  // The inner closing brace is at byte 10.
  EXPECT_EQ(f.parser.RangeOf(end).Start.Byte, 14);  // the brace after d, not the inner one
  EXPECT_TRUE(f.parser.Recovery);
  EXPECT_EQ(f.parser.BytesOf(f.parser.Read()), "e");
}

TEST(Parser, RecoverToEndOfFile) {
  Fixture f("a ( ) } \"x\"");
  Token end = f.parser.Recover(TokenEOF);
  EXPECT_EQ(end.Type, TokenEOF);
  EXPECT_EQ(f.peeker.ReadIndex, f.peeker.TokenList.size());
  EXPECT_TRUE(f.parser.Recovery);
}

TEST(Parser, RecoverSequenceCountsBothOpeners) {
  // Inside "${", a nested %{ ... } must not end the skip at its closer.
  Fixture f("\"${ a \"%{ if x }\" b } tail\"");
  f.parser.Read();  // "
  f.parser.Read();  // ${
  Token end = f.parser.Recover(TokenTemplateSeqEnd);
  EXPECT_EQ(end.Type, TokenTemplateSeqEnd);
  // The nested closer is at byte 15; stopping there would leave " b } tail" unread.
  EXPECT_EQ(f.parser.RangeOf(end).Start.Byte, 20);
  EXPECT_EQ(f.parser.BytesOf(f.parser.Read()), " tail");
}

TEST(Parser, RecoverOverSkipsPastArguments) {
  Fixture f("foo::(a, (b)) c");
  // The name and "::" before the parenthesis are skipped too, and the inner pair does not end the
  // skip.
  f.parser.RecoverOver(TokenOParen);
  EXPECT_TRUE(f.parser.Recovery);
  EXPECT_EQ(f.parser.BytesOf(f.parser.Read()), "c");
}

TEST(Parser, RecoverAfterBodyItem) {
  // The newlines inside the brackets do not end the item; the one after it does.
  Fixture f("a = [1,\n2] + f(\n) }\nnext = 1\n");
  f.parser.Read();  // a
  f.parser.RecoverAfterBodyItem();
  EXPECT_TRUE(f.parser.Recovery);
  EXPECT_EQ(f.parser.BytesOf(f.parser.Read()), "next");
}

TEST(Parser, RecoverAfterBodyItemStopsAtEndOfFile) {
  Fixture f("a = { b");
  f.parser.RecoverAfterBodyItem();
  EXPECT_EQ(f.peeker.ReadIndex, f.peeker.TokenList.size());
}

TEST(Parser, RecoveryIsSticky) {
  Fixture f("x");
  f.parser.SetRecovery();
  // Reading a token must not clear the flag.
  f.parser.Read();
  EXPECT_TRUE(f.parser.Recovery);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
