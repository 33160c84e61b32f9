/*
 * Checks the visiting walk on one small file and on a few odd trees. The visitors here record
 * calls, swap nodes or count, which shows the order of visits, where replacements land and when
 * the closing null call comes. A wrong replacement must end the process, an unknown child must be
 * reported on standard output, and a very deep chain must be walked without using up the call
 * stack.
 */
#include "vyr1/ast/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr1::ast {
namespace {

std::shared_ptr<LiteralType> Number(std::string text) {
  token::Token t;
  t.Type = token::Type::Number;
  t.Text = std::move(text);
  return std::make_shared<LiteralType>(std::move(t));
}

ObjectItemPtr Item(std::string key, NodePtr val) {
  token::Token t;
  t.Type = token::Type::Ident;
  t.Text = std::move(key);
  auto item = std::make_shared<ObjectItem>();
  item->Keys.push_back(std::make_shared<ObjectKey>(std::move(t)));
  item->Val = std::move(val);
  return item;
}

// a = [1, {b = 2}]
std::shared_ptr<File> SampleFile() {
  auto inner = std::make_shared<ObjectList>();
  inner->Add(Item("b", Number("2")));
  auto obj = std::make_shared<ObjectType>();
  obj->List = inner;
  auto list = std::make_shared<ListType>();
  list->Add(Number("1"));
  list->Add(obj);
  auto root = std::make_shared<ObjectList>();
  root->Add(Item("a", list));
  auto file = std::make_shared<File>();
  file->Node = root;
  return file;
}

TEST(WalkTest, OrderAndSkippedSubtrees) {
  const auto file = SampleFile();
  std::vector<std::string> trace;
  const NodePtr got = Walk(file, [&](const NodePtr& n) -> std::pair<NodePtr, bool> {
    trace.push_back(n ? TypeName(n.get()) : "end");
    // Refuses to descend only into the object. The pair returned for a null call is ignored, so
    // its `true` has no effect.
    return {n, n == nullptr || n->Kind() != Kind::ObjectType};
  });
  // The visitor hands back each node it is given, so the walk returns the very file it started
  // from.
  EXPECT_EQ(got, file);
  const std::vector<std::string> want = {
      "*ast.File",
      "*ast.ObjectList",
      "*ast.ObjectItem",
      "*ast.ObjectKey",
      "end",
      "*ast.ListType",
      "*ast.LiteralType",
      "end",
      "*ast.ObjectType",  // not descended: no items, no end call
      "end",
      "end",
      "end",
      "end",
  };
  EXPECT_EQ(trace, want);
}

TEST(WalkTest, ReplacementsTakeTheirPlace) {
  const auto file = SampleFile();
  const auto replacement = Number("9");
  auto fresh = std::make_shared<File>();
  const NodePtr got = Walk(file, [&](const NodePtr& n) -> std::pair<NodePtr, bool> {
    // Descending is still asked for here, so the old file's root is walked while `fresh` keeps its
    // null root.
    if (n == file) return {fresh, true};
    // `true` on a literal only adds a closing null call, as it has no children to walk.
    if (auto lit = As<LiteralType>(n); lit && lit->Token.Text == "2") return {replacement, true};
    return {n, true};
  });
  EXPECT_EQ(got, fresh);
  // The walk went on into the children of the node it was given, not of its replacement.
  const auto root = As<ObjectList>(file->Node);
  const auto list = As<ListType>(root->Items[0]->Val);
  const auto obj = As<ObjectType>(list->List[1]);
  // The new literal sits in the old tree, three levels of nesting down, at the value of "b".
  EXPECT_EQ(obj->List->Items[0]->Val, replacement);
  EXPECT_EQ(As<LiteralType>(list->List[0])->Token.Text, "1");
}

TEST(WalkTest, AReplacementOfTheWrongKindIsFatal) {
  // An object list holds only items: a literal in an item's place is a caller's mistake.
  EXPECT_DEATH(Walk(SampleFile(),
                    [](const NodePtr& n) -> std::pair<NodePtr, bool> {
                      // The walk goes on into the item first, and the kind is checked only when
                      // the literal is written into the list. The inner item "b" finishes before
                      // "a", so it is the one that fails.
                      if (n != nullptr && n->Kind() == Kind::ObjectItem) return {Number("1"), true};
                      return {n, true};
                    }),
               "ast.Walk: replacement of the wrong kind: \\*ast.LiteralType");
}

TEST(WalkTest, UnknownChildrenAreReported) {
  auto file = std::make_shared<File>();  // no root node
  auto list = std::make_shared<ListType>();
  // A comment is not a kind the walk can descend into, though a list's element slot can hold one.
  list->Add(std::make_shared<Comment>());
  int ends = 0;
  auto fn = [&](const NodePtr& n) -> std::pair<NodePtr, bool> {
    if (n == nullptr) ++ends;
    return {n, true};
  };
  testing::internal::CaptureStdout();
  Walk(file, fn);
  Walk(list, fn);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unknown type: <nil>\nunknown type: *ast.Comment\n");
  // The missing root is itself visited as null, then ends; the comment ends; each walked node
  // ends.
  EXPECT_EQ(ends, 5);
}

TEST(WalkTest, DeepTreesUseNoRecursion) {
  constexpr int kDepth = 100000;
  auto top = std::make_shared<ListType>();
  ListType* at = top.get();
  for (int i = 0; i < kDepth; ++i) {
    auto next = std::make_shared<ListType>();
    // The raw pointer is taken before the move empties `next`; the parent's list then keeps the
    // node alive.
    ListType* raw = next.get();
    at->Add(std::move(next));
    at = raw;
  }
  int visits = 0;
  Walk(top, [&](const NodePtr& n) -> std::pair<NodePtr, bool> {
    if (n != nullptr) ++visits;
    return {n, true};
  });
  // The extra one is the outermost list, made before the loop.
  EXPECT_EQ(visits, kDepth + 1);
  // Take the chain apart from the top so that destruction does not recurse either.
  NodePtr hold = top;
  while (hold != nullptr) {
    auto l = As<ListType>(hold);
    // The child must be held before the list is cleared. Otherwise its last reference would go and
    // the rest of the chain would be destroyed recursively.
    NodePtr next = l->List.empty() ? nullptr : l->List.front();
    l->List.clear();
    hold = next;
  }
}

}  // namespace
}  // namespace ovpolicy::vyr1::ast
