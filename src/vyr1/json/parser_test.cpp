#include "vyr1/json/parser.h"

#include <string>

#include <gtest/gtest.h>

namespace ovpolicy::vyr1::json {
namespace {

// `{"a": ` repeated `objects` times, then `lists` times "[" and one "]" (the first "]" ends a
// list whose inner "[" were passed over), then the closing braces.
std::string Nested(int objects, int lists) {
  std::string s = "{";
  for (int i = 1; i < objects; ++i) s += "\"a\": {";
  if (lists > 0) {
    s += "\"l\": ";
    s += std::string(static_cast<std::size_t>(lists), '[');
    s += "1]";
  }
  s += std::string(static_cast<std::size_t>(objects), '}');
  return s;
}

std::string ParseError(const std::string& src) {
  auto file = Parse(src);
  return file.ok() ? "" : file.error().Message();
}

TEST(JsonParseNesting, DeepTextsFailWithTheNestingError) {
  const std::string kDeep = "nesting deeper than 1000 levels";
  EXPECT_EQ(ParseError(Nested(100000, 0)), kDeep);
  EXPECT_EQ(ParseError(Nested(1, 100000)), kDeep);
  EXPECT_EQ(ParseError(Nested(50000, 50000)), kDeep);
  // Unclosed texts fail the same way, before their end is reached.
  EXPECT_EQ(ParseError(std::string(100000, '{')), "expected: STRING got: LBRACE");
  std::string open = "{";
  for (int i = 0; i < 100000; ++i) open += "\"a\":{";
  EXPECT_EQ(ParseError(open), kDeep);
  EXPECT_EQ(ParseError("{\"a\": " + std::string(100000, '[')), kDeep);
}

TEST(JsonParseNesting, LimitCountsObjectsAndListsTogether) {
  // The root object is level 1; its innermost "[" opens level objects + lists.
  EXPECT_EQ(ParseError(Nested(1000, 0)), "");
  EXPECT_EQ(ParseError(Nested(1001, 0)), "nesting deeper than 1000 levels");
  EXPECT_EQ(ParseError(Nested(1, 999)), "");
  EXPECT_EQ(ParseError(Nested(1, 1000)), "nesting deeper than 1000 levels");
  EXPECT_EQ(ParseError(Nested(500, 500)), "");
  EXPECT_EQ(ParseError(Nested(500, 501)), "nesting deeper than 1000 levels");
  // Siblings do not add up.
  std::string siblings = "{";
  for (int i = 0; i < 3000; ++i) siblings += "\"k\": {\"x\": [{\"y\": [1]}]},";
  siblings += "\"end\": 1}";
  EXPECT_EQ(ParseError(siblings), "");
}

TEST(JsonParseNesting, ScannerReportWinsOverTheNestingError) {
  EXPECT_EQ(ParseError("{\"x\": \"a\\/\", \"l\": " + std::string(2000, '[')),
            "1:10: illegal char escape");
}

// The root messages: through the reader's entry a JSON text always starts with "{", so only a
// direct parse meets them.
TEST(JsonParse, RootMessages) {
  EXPECT_EQ(ParseError(""), "EOF token found");
  EXPECT_EQ(ParseError("  \n "), "EOF token found");
  EXPECT_EQ(ParseError("[1]"), "Expected object, got unknown token: 1:1 LBRACK [");
  EXPECT_EQ(ParseError("\n \"a\""), "Expected object, got unknown token: 2:2 STRING \"a\"");
  EXPECT_EQ(ParseError("x"), "1:2: illegal char");
}

TEST(JsonParse, TreeHasNoPositionsButTheColons) {
  auto file = Parse("{\n \"a\": [1, {\"b\": true}]}");
  ASSERT_TRUE(file.ok());
  auto root = ast::As<ast::ObjectList>(file.value()->Node);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Items.size(), 1u);
  const ast::ObjectItem& item = *root->Items[0];
  EXPECT_EQ(item.Pos().String(), "-");
  EXPECT_EQ(item.Assign.String(), "2:5");
  EXPECT_EQ(item.Assign.Offset, 6);
  ASSERT_EQ(item.Keys.size(), 1u);
  EXPECT_TRUE(item.Keys[0]->Token.JSON);
  EXPECT_EQ(item.Keys[0]->Token.Text, "\"a\"");
  auto list = ast::As<ast::ListType>(item.Val);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Pos().String(), "-");
  ASSERT_EQ(list->List.size(), 2u);
  EXPECT_EQ(list->List[0]->Pos().String(), "-");
  EXPECT_EQ(list->List[1]->Pos().String(), "-");
  EXPECT_TRUE(file.value()->Comments.empty());
}

TEST(JsonParse, NullIsAnUnmarkedEmptyString) {
  auto file = Parse("{\"a\": null}");
  ASSERT_TRUE(file.ok());
  auto lit = ast::As<ast::LiteralType>(ast::As<ast::ObjectList>(file.value()->Node)->Items[0]->Val);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->Token.Type, token::Type::String);
  EXPECT_EQ(lit->Token.Text, "");
  EXPECT_FALSE(lit->Token.JSON);
}

}  // namespace
}  // namespace ovpolicy::vyr1::json
