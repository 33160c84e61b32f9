/*
 * Pins the printed forms of kinds, positions and tokens, the edges of the kind ranges, the
 * comparison of positions and the error chain of a failed unquoting.
 */
#include "vyr1/token/type.h"

#include <gtest/gtest.h>

#include "vyr1/token/pos.h"
#include "vyr1/token/token.h"

namespace ovpolicy::vyr1::token {
namespace {

TEST(TypeTest, NamesAndUnnamedValues) {
  // The rows go one step past both ends of the name table, to 23 and -1, to exercise the bounds
  // check.
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {0, "ILLEGAL"},  {1, "EOF"},        {2, "COMMENT"},    {3, "token(3)"},   {4, "IDENT"},
      {5, "token(5)"}, {6, "NUMBER"},     {7, "FLOAT"},      {8, "BOOL"},       {9, "STRING"},
      {10, "HEREDOC"}, {11, "token(11)"}, {12, "token(12)"}, {13, "token(13)"}, {14, "LBRACK"},
      {15, "LBRACE"},  {16, "COMMA"},     {17, "PERIOD"},    {18, "RBRACK"},    {19, "RBRACE"},
      {20, "ASSIGN"},  {21, "ADD"},       {22, "SUB"},       {23, "token(23)"}, {-1, "token(-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(static_cast<Type>(c.value)), c.name) << c.value;
}

TEST(TypeTest, Ranges) {
  for (int v = -1; v <= 24; ++v) {
    const auto t = static_cast<Type>(v);
    // The upper bound is 11 because the literal end marker lies inside the identifier range, as
    // does marker 5.
    EXPECT_EQ(IsIdentifier(t), v >= 4 && v <= 11) << v;
    EXPECT_EQ(IsLiteral(t), v >= 6 && v <= 10) << v;
    EXPECT_EQ(IsOperator(t), v >= 14 && v <= 22) << v;
  }
}

TEST(PosTest, TextAndOrder) {
  EXPECT_EQ(Pos{}.String(), "-");
  EXPECT_EQ((Pos{"", 10, 3, 7}).String(), "3:7");
  EXPECT_EQ((Pos{"f", 0, 0, 0}).String(), "f");
  EXPECT_EQ((Pos{"f", 4, 2, 1}).String(), "f:2:1");
  EXPECT_FALSE(Pos{}.IsValid());

  const Pos a{"", 5, 2, 1}, b{"", 9, 2, 5};
  EXPECT_TRUE(a.Before(b));
  EXPECT_FALSE(b.Before(a));
  EXPECT_TRUE(b.After(a));
  EXPECT_FALSE(a.After(b));
  // Either the offset or the line alone decides.
  const Pos laterLine{"", 1, 3, 1};
  // laterLine has the smaller offset (1 against 5) but the greater line (3 against 2), so both
  // calls hold. Before and After are therefore not opposites.
  EXPECT_TRUE(a.Before(laterLine));
  EXPECT_TRUE(a.After(laterLine));
}

TEST(TokenTest, TextForm) {
  const Token t{Type::Ident, Pos{"", 8, 3, 7}, "foo", false};
  EXPECT_EQ(t.String(), "3:7 IDENT foo");
  const Token eof{Type::Eof, Pos{}, "", false};
  // The trailing space is the separator before an empty text.
  EXPECT_EQ(eof.String(), "- EOF ");
}

TEST(TokenTest, ValueKeepsUnquoteCause) {
  // The octal escape stands for 256, one more than a byte holds, so Unquote refuses it.
  const Token t{Type::String, Pos{}, "\"\\400\"", false};
  const auto v = t.Value();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Message(), "unquote \"\\400\" err: invalid syntax");
  // ASSERT stops the test here, as the next line dereferences the cause.
  ASSERT_NE(v.error().Cause(), nullptr);
  EXPECT_EQ(v.error().Cause()->Message(), "invalid syntax");
}

}  // namespace
}  // namespace ovpolicy::vyr1::token
