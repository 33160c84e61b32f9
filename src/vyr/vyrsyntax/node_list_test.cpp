#include "vyr/vyrsyntax/node_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "value/value.h"
#include "vyr/step_name.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Reports whether `p` points into the bytes of `object` itself.
template <class T, class U>
bool Inside(const U* p, const T& object) {
  const auto* at = reinterpret_cast<const std::byte*>(p);
  const auto* from = reinterpret_cast<const std::byte*>(&object);
  return at >= from && at < from + sizeof(T);
}

// Lists of every length that matters (none, the one kept in place, several) read back their
// items in order, and only a single link is kept in the list itself.
TEST(NodeListTest, KeepsItsItemsInOrder) {
  ArenaHandle arena = NodeArena::Create();
  std::vector<ExprLink> nodes;
  for (int i = 0; i < 5; ++i) {
    nodes.emplace_back(arena->Make<LiteralValueExpr>(value::NumberIntVal(i), NodeRange()));
  }
  for (std::size_t n : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    const std::vector<ExprLink> items(nodes.begin(), nodes.begin() + static_cast<long>(n));
    const ExprList list(*arena, items);
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    EXPECT_EQ(std::vector<ExprLink>(list.begin(), list.end()), items);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(list[i], items[i]);
    if (n > 0) {
      EXPECT_EQ(list.front(), items.front());
      EXPECT_EQ(list.back(), items.back());
    }
    EXPECT_EQ(n == 1, Inside(list.data(), list));
    // A copy is another view of the same items.
    const ExprList copy = list;
    ASSERT_EQ(copy.size(), n);
    EXPECT_EQ(std::vector<ExprLink>(copy.begin(), copy.end()), items);
  }
  EXPECT_EQ(sizeof(ExprList), 16u);
}

// A list written in place keeps the items written and no more, however many of its room it
// filled (one then held in the list itself); writing past the room is refused.
TEST(NodeListTest, WrittenListsKeepWhatWasWritten) {
  ArenaHandle arena = NodeArena::Create();
  struct Case {
    std::size_t most;
    std::size_t written;
  } cases[] = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {4, 2}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.most << " " << c.written);
    const NodeList<int*> list = NodeList<int*>::Written(*arena, c.most, [&](int** items) {
      for (std::size_t i = 0; i < c.written; ++i) items[i] = reinterpret_cast<int*>(16 * (i + 1));
      return c.written;
    });
    ASSERT_EQ(list.size(), c.written);
    for (std::size_t i = 0; i < c.written; ++i) {
      EXPECT_EQ(list[i], reinterpret_cast<int*>(16 * (i + 1)));
    }
    EXPECT_EQ(c.written == 1, Inside(list.data(), list));
  }
  EXPECT_DEATH(NodeList<int*>::Written(*arena, 2, [](int**) { return std::size_t{3}; }),
               "past its room");
}

// Names that need destroying live in the arena and are destroyed by the node holding them;
// a copy of the list reads the same names.
TEST(NodeListTest, HolderDestroyedNamesReadBack) {
  ArenaHandle arena = NodeArena::Create();
  const std::vector<vyr::StepName> names = {"a", "a name longer than fifteen bytes", "b"};
  LabelList list(*arena, names);
  const LabelList copy = list;
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.data(), list.data());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(copy[i], names[i]);
  list.DestroyItems();
}

// Items larger than a pointer always live in the arena, also one alone.
TEST(NodeListTest, LargerItemsLiveInTheArena) {
  ArenaHandle arena = NodeArena::Create();
  const ExprLink k(arena->Make<AnonSymbolExpr>(NodeRange()));
  const ExprLink v(arena->Make<AnonSymbolExpr>(NodeRange()));
  for (std::size_t n : {1u, 3u}) {
    SCOPED_TRACE(n);
    std::vector<ObjectConsItem> items;
    for (std::size_t i = 0; i < n; ++i)
      items.push_back(i % 2 == 0 ? ObjectConsItem{k, v} : ObjectConsItem{v, k});
    const NodeList<ObjectConsItem> list(*arena, items);
    ASSERT_EQ(list.size(), n);
    EXPECT_FALSE(Inside(list.data(), list));
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(list[i].KeyExpr, items[i].KeyExpr);
      EXPECT_EQ(list[i].ValueExpr, items[i].ValueExpr);
    }
  }
}

// A parsed quoted string of plain text is a template of one part kept in its list, and the
// part reads as the text.
TEST(NodeListTest, APlainQuotedStringKeepsItsOnePartInPlace) {
  ExpressionResult r = ParseExpression("\"plain\"", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  ASSERT_EQ(r.Expr->Kind(), ExprKind::Template);
  const auto& tmpl = static_cast<const TemplateExpr&>(*r.Expr);
  ASSERT_EQ(tmpl.Parts.size(), 1u);
  EXPECT_TRUE(Inside(tmpl.Parts.data(), tmpl.Parts));
  ASSERT_EQ(tmpl.Parts.front()->Kind(), ExprKind::LiteralValue);
  EXPECT_EQ(static_cast<const LiteralValueExpr&>(*tmpl.Parts.front()).Val.AsString(), "plain");
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
