// Scanner behaviour lives in the case files of testdata/; this covers what they cannot.
#include "vyr/vyrsyntax/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// EXPECT_DEATH runs the call in a child process and matches the message against its stderr, so the
// abort does not end the test run. The cast makes a mode value that no ordinary caller passes.
TEST(ScannerDeathTest, InvalidModeAborts) {
  EXPECT_DEATH((void)ScanTokens("x", "t.vyr", vyr::kInitialPos, static_cast<ScanMode>(3)),
               "invalid scanMode");
}

TEST(Scanner, TokenBytesViewTheSource) {
  const std::string src =
      "\xEF\xBB\xBF"
      "abc = \"x\"";
  // The byte order mark takes three bytes and makes no token of its own, so the first token, abc,
  // starts at offset 3. Comparing addresses rather than text proves that tokens point into src,
  // which must therefore outlive the result.
  LexResult r = LexConfig(src, "t.vyr", vyr::kInitialPos);
  ASSERT_GE(r.Tokens.size(), 2u);
  EXPECT_EQ(r.Source.Bytes(r.Tokens[0]).data(), src.data() + 3);
  EXPECT_TRUE(r.Diags.empty());
}

TEST(Scanner, TokenTypeNames) {
  EXPECT_EQ(TokenTypeName(TokenIdent), "TokenIdent");
  EXPECT_EQ(TokenTypeName(TokenBadUTF8), "TokenBadUTF8");
  EXPECT_EQ(TokenTypeName(TokenStarStar), "TokenStarStar");
  // A value without a named token type gets a fixed placeholder text.
  EXPECT_EQ(TokenTypeName(static_cast<TokenType>(1)), "TokenType(?)");
}

// A stream hands out the tokens and diagnostics of one whole scan, however it is drained.
TEST(TokenStreamTest, PiecesMatchTheWholeScan) {
  const std::vector<std::string> sources = {
      "",
      "a = 1\n",
      "x = \"s ${y} %{ if z }q%{ endif }\" ; 'p' & `t`\nb = <<-EOT\n  h ${i}\n  EOT\n# c\n",
      "q = \"open\n  ~ \xff \xe2\x80\x9c\n",
      "z = <<EOT\nunclosed ${",
  };
  for (const std::string& src : sources) {
    LexResult whole = LexConfig(src, "s.vyr", vyr::kInitialPos);
    // One token at a time, a few at a time, and more than these sources hold, so that the last
    // count drains the stream in one call.
    for (std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      TokenStream stream(src, "s.vyr", vyr::kInitialPos, ScanMode::Normal);
      TokenVector got;
      while (!stream.Done()) {
        // Fill appends to got, so progress is measured from the size before the call.
        const std::size_t before = got.size();
        stream.Fill(got, count);
        EXPECT_GT(got.size(), before);
        EXPECT_LE(got.size(), before + count + 1);  // a step may make two tokens
      }
      ASSERT_EQ(got.size(), whole.Tokens.size()) << src;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Type, whole.Tokens[i].Type) << src << " #" << i;
        // Both scans read the same src, so equal tokens must have equal addresses, not just equal
        // text.
        EXPECT_EQ(stream.Source().Bytes(got[i]).data(), whole.Source.Bytes(whole.Tokens[i]).data())
            << src << " #" << i;
        EXPECT_EQ(got[i].Length, whole.Tokens[i].Length) << src << " #" << i;
        EXPECT_EQ(stream.Source().Range(got[i]), whole.Source.Range(whole.Tokens[i]))
            << src << " #" << i;
      }
      vyr::Diagnostics diags = stream.Diagnostics();
      ASSERT_EQ(diags.size(), whole.Diags.size()) << src;
      for (std::size_t i = 0; i < diags.size(); ++i) {
        EXPECT_EQ(diags[i]->Summary, whole.Diags[i]->Summary);
        EXPECT_EQ(diags[i]->Subject, whole.Diags[i]->Subject);
      }
    }
  }
  // Diagnostics scan what was not handed out yet.
  TokenStream partial("a = 1 ; 2 ;\n", "s.vyr", vyr::kInitialPos, ScanMode::Normal);
  TokenVector first;
  // Fill stops after one or two tokens, before either semicolon is reached. Diagnostics then scans
  // the rest, which leaves the stream done, and the two semicolons together give a single
  // diagnostic.
  partial.Fill(first, 1);
  EXPECT_EQ(partial.Diagnostics().size(), 1u);
  EXPECT_TRUE(partial.Done());
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
