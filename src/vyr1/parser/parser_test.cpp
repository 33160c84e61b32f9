/*
 * Checks the parser through Parse() alone: the nesting limit on both sides of its edge, the
 * grouping of comments, the positions of nodes, and that nodes stay usable after the file that
 * held them is gone. Inputs are short texts or a repeated pattern, and most results are read by
 * walking the returned tree.
 */
#include "vyr1/parser/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::vyr1::parser {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each wanted column is that of the bracket opening level 1001. After "a = " the 1001st "[" is at
// 4 + 1001 = 1005; "a {" puts its brace at 3 * 1001 = 3003. "[{b = " opens two levels in six
// characters, so 500 repeats fill 1000 levels and the next "[" is at 4 + 3000 + 1 = 3005.
TEST(NestingTest, DeepInputGetsTheNestingError) {
  constexpr int kDeep = 100000;
  const struct {
    std::string src;
    const char* want;
  } cases[] = {
      {"a = " + Repeat("[", kDeep) + Repeat("]", kDeep),
       "At 1:1005: nesting deeper than 1000 levels"},
      {"a = " + Repeat("[", kDeep), "At 1:1005: nesting deeper than 1000 levels"},
      {Repeat("a {", kDeep) + Repeat("}", kDeep), "At 1:3003: nesting deeper than 1000 levels"},
      {Repeat("a = {", kDeep), "At 1:5005: nesting deeper than 1000 levels"},
      {"a = " + Repeat("[{b = ", kDeep), "At 1:3005: nesting deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.src);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Error(), c.want);
  }
}

TEST(NestingTest, ThousandLevelsParse) {
  const auto lists = Parse("a = " + Repeat("[", kMaxNesting) + Repeat("]", kMaxNesting));
  ASSERT_TRUE(lists.ok()) << lists.error().Error();
  // Follow the chain down: 1,000 lists, the innermost empty.
  auto root = ast::As<ast::ObjectList>(lists.value()->Node);
  ASSERT_NE(root, nullptr);
  ast::NodePtr node = root->Items.at(0)->Val;
  int depth = 0;
  while (auto l = ast::As<ast::ListType>(node)) {
    ++depth;
    node = l->List.empty() ? nullptr : l->List.front();
  }
  EXPECT_EQ(depth, kMaxNesting);

  const auto objects = Parse(Repeat("a {", kMaxNesting) + Repeat("}", kMaxNesting));
  ASSERT_TRUE(objects.ok()) << objects.error().Error();
}

TEST(ParseTest, CommentGroupsOfTheFile) {
  const auto r = Parse("# a\n# b\n\n/* c */ x = 1 // d\n# e\n");
  ASSERT_TRUE(r.ok()) << r.error().Error();
  const auto& groups = r.value()->Comments;
  std::vector<std::vector<std::string>> texts;
  for (const auto& g : groups) {
    texts.emplace_back();
    for (const auto& c : g->List) texts.back().push_back(c->Text);
  }
  const std::vector<std::vector<std::string>> want = {
      {"# a", "# b"}, {"/* c */"}, {"// d"}, {"# e"}};
  EXPECT_EQ(texts, want);
  EXPECT_EQ(groups.at(1)->Pos().String(), "4:1");

  const auto only = Parse("  // only\n");
  // An input without items gives an empty list, and the comment is still recorded; two blanks put
  // it at column 3.
  ASSERT_TRUE(only.ok());
  EXPECT_TRUE(ast::As<ast::ObjectList>(only.value()->Node)->Items.empty());
  ASSERT_EQ(only.value()->Comments.size(), 1u);
  EXPECT_EQ(only.value()->Comments[0]->List.at(0)->Start.String(), "1:3");
}

TEST(ParseTest, PositionsOfNodes) {
  const auto r = Parse("a = 1\r\nb {\r\n  c = [2]\r\n}\r\n");
  ASSERT_TRUE(r.ok()) << r.error().Error();
  const auto root = ast::As<ast::ObjectList>(r.value()->Node);
  ASSERT_EQ(root->Items.size(), 2u);
  const auto& a = *root->Items[0];
  EXPECT_EQ(a.Pos().String(), "1:1");
  EXPECT_EQ(a.Assign.String(), "1:3");
  EXPECT_EQ(a.Val->Pos().String(), "1:5");
  const auto& b = *root->Items[1];
  EXPECT_FALSE(b.Assign.IsValid());
  const auto obj = ast::As<ast::ObjectType>(b.Val);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->Lbrace.String(), "2:3");
  EXPECT_EQ(obj->Rbrace.String(), "4:1");
  // The three lines before the brace take 6 + 4 + 10 bytes; with their carriage returns it would
  // be 23.
  EXPECT_EQ(obj->Rbrace.Offset, 20);  // counted without the carriage returns
  const auto list = ast::As<ast::ListType>(obj->List->Items.at(0)->Val);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Lbrack.String(), "3:7");
  EXPECT_EQ(list->Rbrack.String(), "3:9");
}

}  // namespace
}  // namespace ovpolicy::vyr1::parser

namespace ovpolicy::vyr1::parser {
namespace {

// The result dies at the end of the inner block, and the value and the filtered list must still be
// readable, because each node's control block keeps the arena alive.
TEST(ParseTest, NodesOutliveTheirFile) {
  ast::NodePtr val;
  ast::ObjectListPtr filtered;
  {
    const auto r = Parse("a = \"a text longer than any inline string buffer\"\nb { c = 1 }\n");
    ASSERT_TRUE(r.ok());
    const auto root = ast::As<ast::ObjectList>(r.value()->Node);
    val = root->Items.at(0)->Val;
    filtered = root->Filter({"b"}).value();
  }
  EXPECT_EQ(ast::As<ast::LiteralType>(val)->Token.Text,
            "\"a text longer than any inline string buffer\"");
  ASSERT_EQ(filtered->Items.size(), 1u);
  EXPECT_EQ(ast::TypeName(filtered->Items[0]->Val.get()), "*ast.ObjectType");
}

}  // namespace
}  // namespace ovpolicy::vyr1::parser
