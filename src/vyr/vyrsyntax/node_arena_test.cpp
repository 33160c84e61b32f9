#include "vyr/vyrsyntax/node_arena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vyr/pos.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

TEST(ArenaAllocTest, DrawsFromTheArenaOrTheHeap) {
  ArenaHandle handle = NodeArena::Create();
  NodeArena* arena = handle.Arena();
  const std::size_t before = arena->ReservedBytes();
  {
    std::vector<std::string, ArenaAlloc<std::string>> inArena{ArenaAlloc<std::string>(arena)};
    for (int i = 0; i < 100; ++i) inArena.push_back("a string too long for the small buffer " + std::to_string(i));
    EXPECT_EQ(inArena[99], "a string too long for the small buffer 99");
  }
  EXPECT_GT(arena->ReservedBytes(), before);
  const std::size_t used = arena->ReservedBytes();
  {
    std::vector<int, ArenaAlloc<int>> onHeap;
    for (int i = 0; i < 10000; ++i) onHeap.push_back(i);
    EXPECT_EQ(onHeap[9999], 9999);
  }
  EXPECT_EQ(arena->ReservedBytes(), used);
}

TEST(ArenaAllocTest, ParsedContainersLiveInTheArenaAndCopiesOnTheHeap) {
  ConfigResult r = ParseConfig("a = [x, f(y, z), \"t${w}u\", {k = 1}]\nb {\n}\n", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  const Body& body = *r.NativeBody;
  EXPECT_FALSE(body.Attributes.Items.get_allocator() == Attributes::Map::allocator_type());
  EXPECT_FALSE(body.Blocks.Items.get_allocator() == decltype(body.Blocks.Items)::allocator_type());
  const auto& tuple = dynamic_cast<const TupleConsExpr&>(*body.Attributes.Items.at("a")->Expr);
  ASSERT_EQ(tuple.Exprs.size(), 4u);
  EXPECT_FALSE(tuple.Exprs.get_allocator() == ArenaAlloc<ExprPtr>());
  const auto& call = dynamic_cast<const FunctionCallExpr&>(*tuple.Exprs[1]);
  EXPECT_EQ(call.Args.size(), 2u);
  EXPECT_FALSE(call.Args.get_allocator() == ArenaAlloc<ExprPtr>());
  const auto& tmpl = dynamic_cast<const TemplateExpr&>(*tuple.Exprs[2]);
  EXPECT_EQ(tmpl.Parts.size(), 3u);
  const auto& obj = dynamic_cast<const ObjectConsExpr&>(*tuple.Exprs[3]);
  EXPECT_EQ(obj.Items.size(), 1u);

  // A copy may outlive the tree, so it is made on the heap; its elements keep their nodes.
  ExprList copy = tuple.Exprs;
  EXPECT_TRUE(copy.get_allocator() == ArenaAlloc<ExprPtr>());
  Attributes::Map attrs = body.Attributes.Items;
  EXPECT_TRUE(attrs.get_allocator() == Attributes::Map::allocator_type());
  r = {};
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[1]->Kind(), ExprKind::FunctionCall);
  EXPECT_EQ(attrs.at("a")->Name, "a");
  EXPECT_EQ(copy[1]->Range().Start.Column, 9);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
