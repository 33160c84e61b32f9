#include "vyr1/parse.h"

#include <string>

#include <gtest/gtest.h>

namespace ovpolicy::vyr1 {
namespace {

TEST(LexMode, FirstCharacterThatIsNotWhiteSpace) {
  struct Case {
    std::string src;
    Mode want;
  };
  const Case cases[] = {
      {"", Mode::Native},
      {" \t\r\n", Mode::Native},
      {"{}", Mode::JSON},
      {" \n\t{", Mode::JSON},
      {"\v\f{", Mode::JSON},
      {"\u0085\u00a0\u2028\u3000{", Mode::JSON},  // White_Space beyond the JSON scanner's four
      {"\ufeff{}", Mode::Native},                 // a byte-order mark is no space
      {"\u200b{}", Mode::Native},                 // nor is a zero-width space
      {"\xff{}", Mode::Native},                   // an invalid byte reads as U+FFFD
      {"a {}", Mode::Native},
      {"# {\n{", Mode::Native},
      {"[{}]", Mode::Native},
  };
  for (const Case& c : cases) EXPECT_EQ(LexMode(c.src), c.want) << c.src;
}

TEST(Parse, PicksTheSyntax) {
  auto native = parse("a = 1\n");
  ASSERT_TRUE(native.ok());
  auto json = parse(" {\"a\": 1}");
  ASSERT_TRUE(json.ok());
  // Same tree shape, but only native nodes have positions.
  auto nItem = ast::As<ast::ObjectList>(native.value()->Node)->Items.at(0);
  auto jItem = ast::As<ast::ObjectList>(json.value()->Node)->Items.at(0);
  EXPECT_EQ(nItem->Pos().String(), "1:1");
  EXPECT_EQ(jItem->Pos().String(), "-");
  EXPECT_EQ(nItem->Keys.at(0)->Token.Value().value(), jItem->Keys.at(0)->Token.Value().value());

  auto empty = parse("\n\t ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(ast::As<ast::ObjectList>(empty.value()->Node)->Items.empty());

  // Errors come back as each parser words them.
  EXPECT_EQ(parse("a = b").error().Message(), "At 1:5: Unknown token: 1:5 IDENT b");
  EXPECT_EQ(parse("{\"a\": b}").error().Message(), "1:7: illegal char");
  EXPECT_EQ(parse("{\"a\" 1}").error().Message(), "expected: STRING got: NUMBER");
}

// 100,000 nested lists and objects in each form give the nesting error, not a crash.
TEST(Parse, DeepNestingFailsInBothForms) {
  const int kDepth = 100000;
  std::string nativeLists = "a = " + std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string nativeObjects;
  for (int i = 0; i < kDepth; ++i) nativeObjects += "a {";
  nativeObjects += std::string(kDepth, '}');
  std::string jsonLists = "{\"a\": " + std::string(kDepth, '[') + "]}";
  std::string jsonObjects = "{";
  for (int i = 0; i < kDepth; ++i) jsonObjects += "\"a\": {";
  jsonObjects += std::string(kDepth + 1, '}');

  EXPECT_EQ(parse(nativeLists).error().Message(), "At 1:1005: nesting deeper than 1000 levels");
  EXPECT_EQ(parse(nativeObjects).error().Message(), "At 1:3003: nesting deeper than 1000 levels");
  EXPECT_EQ(parse(jsonLists).error().Message(), "nesting deeper than 1000 levels");
  EXPECT_EQ(parse(jsonObjects).error().Message(), "nesting deeper than 1000 levels");
}

}  // namespace
}  // namespace ovpolicy::vyr1
