// Robustness: random bytes and random fragments of the language never crash the scanner, and
// every token list ends with exactly one end-of-file token after contiguous ranges.
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Checks the invariants every token list has: one TokenEOF, last; byte ranges in order, never
// overlapping and within the source; each token's bytes are the source bytes at its range.
void CheckTokens(const std::string& src, std::span<const Token> toks, const TokenSource& source) {
  // A failed ASSERT returns from this function only, so callers have to look at the test's failure
  // state themselves. The emptiness check comes first because back() on an empty list is
  // undefined.
  ASSERT_FALSE(toks.empty());
  ASSERT_EQ(toks.back().Type, TokenEOF);
  // rfind with position 0 can match only at the front, so this is a prefix test. The three bytes
  // of a byte-order mark belong to no token yet count in offsets, so the first token may start no
  // earlier than byte 3. Starting at 0 would make the gap check below reject the mark.
  std::int64_t base = src.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::int64_t prev = base;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    const vyr::Range range = source.Range(t);
    if (i + 1 < toks.size()) {
      ASSERT_NE(t.Type, TokenEOF);
    }
    ASSERT_GE(range.Start.Byte, prev);
    // Equality is allowed, so a token may be empty. This check and the next also protect the
    // substr below, which throws when its start is past the end of the source and would wrap a
    // negative length to a huge one.
    ASSERT_LE(range.Start.Byte, range.End.Byte);
    ASSERT_LE(range.End.Byte, static_cast<std::int64_t>(src.size()));
    ASSERT_EQ(source.Bytes(t),
              std::string_view(src).substr(range.Start.Byte, range.End.Byte - range.Start.Byte));
    // Only spaces and tabs are ever skipped between tokens.
    for (std::int64_t b = prev; b < range.Start.Byte; ++b) {
      ASSERT_TRUE(src[b] == ' ' || src[b] == '\t') << "byte " << b;
    }
    // A token ends where its start moves over its bytes (a column per grapheme cluster), and
    // the next one starts there, a column further for each byte skipped between them.
    if (i > 0) {
      // Skipped bytes are single-byte blanks, so the byte distance equals the column distance. If
      // a token ends at byte 2, column 3, and two spaces follow, the next must start at byte 4,
      // column 5 on the same line. A newline can't be skipped, so the line can't change between
      // tokens.
      const vyr::Range before = source.Range(toks[i - 1]);
      ASSERT_EQ(range.Start.Line, before.End.Line) << "token " << i;
      ASSERT_EQ(range.Start.Column, before.End.Column + (range.Start.Byte - before.End.Byte))
          << "token " << i;
    }
    std::int64_t line = range.Start.Line;
    std::int64_t column = range.Start.Column;
    // Moves line and column in place from the token's start over its text. The three bytes of
    // "e\xCC\x81" form one grapheme cluster, so they advance the column by 1, not 3.
    AdvanceLineColumn(source.Text.substr(t.Offset, t.Length), line, column);
    ASSERT_EQ(range.End.Line, line) << "token " << i;
    ASSERT_EQ(range.End.Column, column) << "token " << i;
    prev = range.End.Byte;
  }
  // With the gap check in the loop, this accounts for the whole source: each byte is in a token,
  // is a skipped blank or belongs to the leading mark. A scanner that stopped early would fail
  // here.
  ASSERT_EQ(source.Range(toks.back()).End.Byte, static_cast<std::int64_t>(src.size()));
}

void LexAll(const std::string& src) {
  for (auto lex : {&LexConfig, &LexExpression, &LexTemplate}) {
    LexResult r = lex(src, "fuzz.vyr", vyr::kInitialPos);
    CheckTokens(src, r.Tokens, r.Source);
    // A fatal failure in CheckTokens ends only that call, so it is picked up here to add the input
    // that caused it. PrintToString escapes unprintable bytes, which keeps random input readable
    // in the log.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "source: " << ::testing::PrintToString(src);
      return;
    }
  }
  ScannedTokens ident = ScanTokens(src, "fuzz.vyr", vyr::kInitialPos, ScanMode::IdentOnly);
  CheckTokens(src, ident.Tokens, ident.Source);
}

// Pieces are joined without separators, so tokens also form across their borders: "$" then "{"
// gives "${", and "\xE2\x80" then "\x9C"-like continuation bytes such as "\x80" complete a
// character that was cut short.
const std::vector<std::string> kFragments = {"a",
                                             "x_1",
                                             "count-1",
                                             "\xC3\xA9",
                                             "e\xCC\x81",
                                             "1",
                                             "1.5e+3",
                                             "0x10",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r\n",
                                             "\r",
                                             "\"",
                                             "${",
                                             "${~",
                                             "%{",
                                             "%{~",
                                             "}",
                                             "~}",
                                             "{",
                                             "$${",
                                             "%%{",
                                             "$",
                                             "%",
                                             "\\",
                                             "\\n",
                                             "\\u00e9",
                                             "\\U0001F600",
                                             "\\q",
                                             "<<EOT\n",
                                             "<<-EOT\n",
                                             "EOT",
                                             "EOT\n",
                                             "  EOT\n",
                                             "#c\n",
                                             "// c",
                                             "/*",
                                             "*/",
                                             "...",
                                             "==",
                                             "!=",
                                             "&&",
                                             "||",
                                             "::",
                                             "=>",
                                             "&",
                                             "|",
                                             "^",
                                             "~",
                                             "'",
                                             "`",
                                             ";",
                                             "@",
                                             "\xE2\x80\x9C",
                                             "\xFF",
                                             "\x80",
                                             "\xE2\x80",
                                             "\xEF\xBB\xBF",
                                             "if",
                                             "for",
                                             "in",
                                             "endif",
                                             "\xF0\x9F\x98\x80",
                                             "\x00"};

TEST(ScannerFuzz, RandomBytesAndFragments) {
  // A fixed number of inputs, so the test checks the same inputs however busy the machine is.
  std::mt19937_64 rng(20261215);
  for (int rounds = 0; rounds < 20000; ++rounds) {
    std::string src;
    // Gives 0 to 47, so the empty source is covered too. The count is of bytes in even rounds and
    // of fragments in odd ones, whose sources can therefore be longer.
    const int len = static_cast<int>(rng() % 48);
    if (rounds % 2 == 0) {
      for (int i = 0; i < len; ++i) src.push_back(static_cast<char>(rng() & 0xFF));
    } else {
      for (int i = 0; i < len; ++i) src += kFragments[rng() % kFragments.size()];
    }
    LexAll(src);
    // Assertions that fail inside LexAll don't leave this loop by themselves; without this check
    // the remaining rounds would run on and bury the first failure.
    if (HasFailure()) return;
  }
}

// Deep nesting of strings and sequences costs heap, not stack.
TEST(ScannerFuzz, DeepNesting) {
  std::string src;
  // Nothing is ever closed, so the 300000 bytes also make the scanner reach the end of the source
  // with its nesting still open.
  for (int i = 0; i < 100000; ++i) src += "\"${";
  LexAll(src);
  std::string heredocs;
  // Each heredoc starts inside the sequence opened in the body of the one before. EOT never stands
  // alone on a line, so no body ends.
  for (int i = 0; i < 20000; ++i) heredocs += "<<EOT\n${";
  LexAll(heredocs);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
