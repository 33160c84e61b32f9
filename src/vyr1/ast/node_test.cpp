/*
 * Checks filtering, splitting, positions and kind names on small trees built by hand, with no
 * parser involved. Tok, Item and Number assemble the items, and KeyTexts reads back the keys that
 * a filter left. Several checks compare pointers rather than contents, because which nodes are
 * shared and which are copied is part of what the lists promise.
 */
#include "vyr1/ast/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr1::ast {
namespace {

using token::Type;

// The column is always 1 and the file name empty, so a position made here prints as the line and
// 1.
token::Token Tok(Type type, std::string text, std::int64_t line = 1) {
  token::Token t;
  t.Type = type;
  t.Text = std::move(text);
  t.Pos = token::Pos{"", 0, line, 1};
  return t;
}

// An empty key vector gives an item without keys, whose position is then empty.
ObjectItemPtr Item(std::vector<token::Token> keys, NodePtr val) {
  auto item = std::make_shared<ObjectItem>();
  for (auto& k : keys) item->Keys.push_back(std::make_shared<ObjectKey>(std::move(k)));
  item->Val = std::move(val);
  return item;
}

NodePtr Number(std::string text) {
  return std::make_shared<LiteralType>(Tok(Type::Number, std::move(text)));
}

// Gives the raw token text, so a quoted key would come back with its quotes.
std::vector<std::string> KeyTexts(const ObjectItem& item) {
  std::vector<std::string> out;
  for (const auto& k : item.Keys) out.push_back(k->Token.Text);
  return out;
}

TEST(FilterTest, PrefixMatchStripsKeysAndShares) {
  ObjectList list;
  list.Add(Item({Tok(Type::Ident, "a")}, Number("1")));
  list.Add(Item({Tok(Type::Ident, "A"), Tok(Type::Ident, "b")}, Number("2")));
  list.Add(Item({Tok(Type::Ident, "ab")}, Number("3")));
  list.Add(
      Item({Tok(Type::String, "\"a\""), Tok(Type::Ident, "c")}, std::make_shared<ObjectType>()));

  // Items 0, 1 and 3 match: "A" by case folding, the quoted key by its unquoted value. "ab" does
  // not, because a key is compared whole and not by its beginning.
  const auto r = list.Filter({"a"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const ObjectList& got = *r.value();
  ASSERT_EQ(got.Items.size(), 3u);
  EXPECT_EQ(KeyTexts(*got.Items[0]), std::vector<std::string>{});
  EXPECT_EQ(KeyTexts(*got.Items[1]), std::vector<std::string>{"b"});
  EXPECT_EQ(KeyTexts(*got.Items[2]), std::vector<std::string>{"c"});
  // The copies share keys and values with the tree; the tree keeps all its keys.
  EXPECT_EQ(got.Items[1]->Val, list.Items[1]->Val);
  EXPECT_EQ(got.Items[1]->Keys[0], list.Items[1]->Keys[1]);
  // The item itself must be a new object, or stripping its key would have shortened the tree's
  // own.
  EXPECT_NE(got.Items[1], list.Items[1]);
  EXPECT_EQ(list.Items[1]->Keys.size(), 2u);
  EXPECT_EQ(list.Items[3]->Keys.size(), 2u);

  // Items 0 and 2 have too few keys for two names. Item 3 passes on "a" and fails on "c" against
  // "B", which leaves item 1 alone.
  const auto two = list.Filter({"A", "B"});
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value()->Items.size(), 1u);
  EXPECT_EQ(two.value()->Items[0]->Val, list.Items[1]->Val);

  // No names to match means that every item passes with nothing stripped, here all four.
  const auto none = list.Filter({});
  ASSERT_TRUE(none.ok());
  ASSERT_EQ(none.value()->Items.size(), 4u);
  EXPECT_EQ(KeyTexts(*none.value()->Items[1]), (std::vector<std::string>{"A", "b"}));
}

TEST(FilterTest, KeysCompareByValue) {
  // Each row is one key as its token spells it, the name asked for, and whether the two should
  // match.
  const struct {
    Type type;
    const char* key;
    const char* want;
    bool match;
  } cases[] = {
      {Type::Ident, "credentials", "credentials", true},
      {Type::String, "\"credentials\"", "credentials", true},
      {Type::Ident, "Credentials", "credentials", true},
      {Type::String, "\"CREDENTIALS\"", "credentials", true},
      {Type::Ident, "credentials.x", "credentials", false},
      {Type::Ident, "credential", "credentials", false},
      {Type::String, "\"\\u01c4\"", "\xC7\x86", true},  // DŽ and dž fold alike
      {Type::Ident, "\xC4\xB0", "i", false},            // U+0130 has no simple folding
      {Type::Ident, "\xC4\xB1", "i", false},            // nor has U+0131
      {Type::Ident, "\xE2\x84\xAA", "k", true},         // KELVIN SIGN folds to k
  };
  for (const auto& c : cases) {
    ObjectList list;
    list.Add(Item({Tok(c.type, c.key)}, Number("1")));
    const auto r = list.Filter({c.want});
    ASSERT_TRUE(r.ok()) << c.key;
    // The list holds a single item, so the result has one item on a match and is empty otherwise.
    EXPECT_EQ(r.value()->Items.size(), c.match ? 1u : 0u) << c.key << " vs " << c.want;
  }
}

TEST(FilterTest, UnquotableKeyFailsWholeFilter) {
  ObjectList list;
  list.Add(Item({Tok(Type::Ident, "a")}, Number("1")));
  // The escape is octal 400, which is 256 and one more than a byte can hold, so the key cannot be
  // unquoted.
  list.Add(Item({Tok(Type::String, "\"\\400\"")}, Number("2")));
  const auto r = list.Filter({"a"});
  // The first item had already matched, but the error replaces the whole result and no partial
  // list is returned.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "unquote \"\\400\" err: invalid syntax");
}

TEST(ObjectListTest, ChildrenAndElemSplit) {
  ObjectList list;
  list.Add(Item({Tok(Type::Ident, "a")}, Number("1")));
  list.Add(Item({Tok(Type::Ident, "a"), Tok(Type::Ident, "x")}, Number("2")));
  list.Add(Item({Tok(Type::Ident, "a")}, Number("3")));
  // Once "a" is stripped the three items hold no key, the key "x" and no key, so the split is one
  // against two.
  const auto filtered = list.Filter({"a"}).value();
  const auto children = filtered->Children();
  const auto elem = filtered->Elem();
  ASSERT_EQ(children->Items.size(), 1u);
  ASSERT_EQ(elem->Items.size(), 2u);
  // Equal pointers show that the split shares the filtered items and makes no further copies.
  EXPECT_EQ(children->Items[0], filtered->Items[1]);
  EXPECT_EQ(elem->Items[0], filtered->Items[0]);
  EXPECT_EQ(elem->Items[1], filtered->Items[2]);
}

TEST(PositionTest, NodesReportTheirPositions) {
  EXPECT_EQ(ObjectList().Pos().String(), "-");
  ObjectList list;
  list.Add(Item({Tok(Type::Ident, "a", 4)}, Number("1")));
  EXPECT_EQ(list.Pos().String(), "4:1");
  EXPECT_EQ(ObjectItem().Pos().String(), "-");
  ListType l;
  // The fields are file name, offset, line and column; the text shows only the last two, 2:5.
  l.Lbrack = token::Pos{"", 3, 2, 5};
  EXPECT_EQ(l.Pos().String(), "2:5");
  CommentGroup g;
  auto c = std::make_shared<Comment>();
  c->Start = token::Pos{"", 0, 7, 2};
  g.List.push_back(c);
  EXPECT_EQ(g.Pos().String(), "7:2");
}

TEST(TypeNameTest, KindNames) {
  EXPECT_EQ(TypeName(nullptr), "<nil>");
  const File f;
  const LiteralType lit;
  const ObjectType obj;
  const ObjectList list;
  EXPECT_EQ(TypeName(&list), "*ast.ObjectList");
  EXPECT_EQ(TypeName(&f), "*ast.File");
  EXPECT_EQ(TypeName(&lit), "*ast.LiteralType");
  EXPECT_EQ(TypeName(&obj), "*ast.ObjectType");
}

}  // namespace
}  // namespace ovpolicy::vyr1::ast
