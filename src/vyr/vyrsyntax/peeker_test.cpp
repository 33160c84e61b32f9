/*
 * Checks how a Peeker filters a token list, by scanning short strings and comparing what its reads
 * and ranges give. Every source is scanned whole before the peeker is built, so no stream is
 * attached and ReadIndex counts from the start of the source. Tests that change newline visibility
 * push a setting over the initial true and, where the stack matters afterwards, pop it again.
 */
#include "vyr/vyrsyntax/peeker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

ScannedTokens Lex(const std::string& src) {
  return ScanTokens(src, "t.vyr", vyr::kInitialPos, ScanMode::Normal);
}

// Reads every visible token up to and including the end of the file, as "Kind:bytes".
std::vector<std::string> ReadAll(Peeker& p) {
  // The return on TokenEOF is what ends the loop: past the last token, Read keeps giving that
  // token again.
  std::vector<std::string> out;
  for (;;) {
    Token t = p.Read();
    out.push_back(std::string(TokenTypeName(t.Type)) + ":" + std::string(p.Source().Bytes(t)));
    if (t.Type == TokenEOF) return out;
  }
}

TEST(Peeker, PeekDoesNotMoveAndReadDoes) {
  std::string src = "a b";
  Peeker p(Lex(src), false);
  EXPECT_EQ(p.Source().Bytes(p.Peek()), "a");
  EXPECT_EQ(p.Source().Bytes(p.Peek()), "a");
  EXPECT_EQ(p.Source().Bytes(p.Read()), "a");
  EXPECT_EQ(p.Source().Bytes(p.Read()), "b");
}

TEST(Peeker, NewlineVisibility) {
  std::string src = "a\n\nb";
  Peeker shown(Lex(src), false);
  EXPECT_EQ(ReadAll(shown),
            (std::vector<std::string>{"TokenIdent:a", "TokenNewline:\n", "TokenNewline:\n",
                                      "TokenIdent:b", "TokenEOF:"}));
  Peeker hidden(Lex(src), false);
  hidden.PushIncludeNewlines(false);
  EXPECT_EQ(ReadAll(hidden),
            (std::vector<std::string>{"TokenIdent:a", "TokenIdent:b", "TokenEOF:"}));
  // Pop returns the setting it removes, the false pushed above, and leaves the single initial
  // entry that the assertion below requires.
  EXPECT_FALSE(hidden.PopIncludeNewlines());
  hidden.AssertEmptyIncludeNewlinesStack();
}

// Byte offsets: the # comment covers 2 to 10, its line feed at 9 included; the block comment
// covers 10 to 23 and ends in a slash, so it is skipped; the next line feed is at 23.
TEST(Peeker, CommentsStandForTheirLineBreak) {
  std::string src = "a # note\r\n/* one\ntwo */\nb // end";
  Peeker p(Lex(src), false);
  EXPECT_EQ(p.Source().Bytes(p.Read()), "a");
  Token nl = p.Read();
  EXPECT_EQ(nl.Type, TokenNewline);
  EXPECT_EQ(p.Source().Bytes(nl), "\n");  // the line feed alone, not CR LF
  EXPECT_EQ(p.Source().Range(nl).Start.Byte, 2);
  EXPECT_EQ(p.Source().Range(nl).End.Byte, 10);  // the whole comment
  EXPECT_EQ(p.PrevRange().End.Byte, 10);
  // The block comment yields nothing; the line feed after it is its own newline.
  Token nl2 = p.Read();
  EXPECT_EQ(nl2.Type, TokenNewline);
  EXPECT_EQ(p.Source().Range(nl2).Start.Byte, 23);
  EXPECT_EQ(p.Source().Bytes(p.Read()), "b");
  // A line comment at the very end, without a line feed, yields no token.
  EXPECT_EQ(p.Read().Type, TokenEOF);

  // With newlines skipped, a line comment no longer stands for one, so it vanishes too.
  Peeker hidden(Lex(src), false);
  hidden.PushIncludeNewlines(false);
  EXPECT_EQ(ReadAll(hidden),
            (std::vector<std::string>{"TokenIdent:a", "TokenIdent:b", "TokenEOF:"}));
  hidden.PopIncludeNewlines();
}

TEST(Peeker, ShowCommentsReturnsThem) {
  std::string src = "a #x\nb";
  Peeker p(Lex(src), true);
  // No TokenNewline follows the comment, whose own bytes already hold the line feed.
  EXPECT_EQ(ReadAll(p), (std::vector<std::string>{"TokenIdent:a", "TokenComment:#x\n",
                                                  "TokenIdent:b", "TokenEOF:"}));
}

TEST(Peeker, SettingIsReadAtEachCall) {
  std::string src = "\nx";
  Peeker p(Lex(src), false);
  p.PushIncludeNewlines(false);
  // Peek looks past the newline but leaves ReadIndex at 0, so once the setting is popped the same
  // newline is read.
  EXPECT_EQ(p.Peek().Type, TokenIdent);
  p.PopIncludeNewlines();
  EXPECT_EQ(p.Read().Type, TokenNewline);
}

TEST(Peeker, PrevRangeAndEndOfFile) {
  std::string src = "  x";
  Peeker p(Lex(src), false);
  EXPECT_EQ(p.PrevRange().Start.Byte, 2);  // before any Read: the next token's range
  p.Read();
  EXPECT_EQ(p.PrevRange().Start.Byte, 2);
  Token eof = p.Read();
  EXPECT_EQ(eof.Type, TokenEOF);
  // With the index at the list's size, reads fall back to the last token and leave the index
  // there.
  EXPECT_EQ(p.ReadIndex, p.TokenList.size());
  EXPECT_EQ(p.Read().Type, TokenEOF);
  EXPECT_EQ(p.Peek().Type, TokenEOF);
  EXPECT_EQ(p.PrevRange(), p.Source().Range(eof));
}

TEST(PeekerDeathTest, UnbalancedStackAborts) {
  std::string src = "x";
  Peeker p(Lex(src), false);
  p.PushIncludeNewlines(false);
  // The pattern is a regular expression, hence the escaped brackets; the stack prints bottom
  // first, initial true then the unpopped false.
  EXPECT_DEATH(p.AssertEmptyIncludeNewlinesStack(),
               "non-empty IncludeNewlinesStack after parse: \\[\\]bool\\{true, false\\}");
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
