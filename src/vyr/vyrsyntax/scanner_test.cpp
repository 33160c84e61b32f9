// Scanner behaviour lives in the case files of testdata/; this covers what they cannot.
#include "vyr/vyrsyntax/scanner.h"

#include <gtest/gtest.h>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

TEST(ScannerDeathTest, InvalidModeAborts) {
  EXPECT_DEATH(ScanTokens("x", "t.vyr", vyr::kInitialPos, static_cast<ScanMode>(3)),
               "invalid scanMode");
}

TEST(Scanner, TokenBytesViewTheSource) {
  const std::string src = "\xEF\xBB\xBF" "abc = \"x\"";
  LexResult r = LexConfig(src, "t.vyr", vyr::kInitialPos);
  ASSERT_GE(r.Tokens.size(), 2u);
  EXPECT_EQ(r.Tokens[0].Bytes.data(), src.data() + 3);
  EXPECT_TRUE(r.Diags.empty());
}

TEST(Scanner, TokenTypeNames) {
  EXPECT_EQ(TokenTypeName(TokenIdent), "TokenIdent");
  EXPECT_EQ(TokenTypeName(TokenBadUTF8), "TokenBadUTF8");
  EXPECT_EQ(TokenTypeName(TokenStarStar), "TokenStarStar");
  EXPECT_EQ(TokenTypeName(static_cast<TokenType>(1)), "TokenType(?)");
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
