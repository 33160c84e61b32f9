#include "vyr/vyrsyntax/node_arena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "vyr/body.h"
#include "vyr/static_expr.h"

#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/template_nodes.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using ovpolicy::arena::kHugePageBytes;

// The base of the test nodes: an expression of no source and no children, so that the arena
// destroys it as it destroys any expression, through its final class's destructor.
class TestNode : public ExpressionOf<ExprKind::AnonSymbol> {
 public:
  vyr::Range Range() const override { return {}; }
  vyr::Range StartRange() const override { return {}; }
  void WalkChildNodes(const InternalWalkFunc&) const override {}
};

// Test nodes of two sizes that count their destruction.
template <std::size_t Pad>
class Counted final : public TestNode {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) { std::memset(pad_, 0x5A, sizeof pad_); }
  Counted(const Counted& other) : TestNode(), destroyed_(other.destroyed_) {
    std::memcpy(pad_, other.pad_, sizeof pad_);
  }
  ~Counted() override {
    EXPECT_EQ(pad_[Pad - 1], 0x5A);  // the node's own bytes, untouched by its neighbours
    ++*destroyed_;
  }

 private:
  int* destroyed_;
  unsigned char pad_[Pad];
};

TEST(NodeArenaTest, DestroysEveryNodeOnce) {
  int small = 0;
  int wide = 0;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    // Nodes of two kinds over many chunks and record blocks, between plain memory.
    for (int i = 0; i < 20000; ++i) {
      arena->Make<Counted<8>>(&small);
      if (i % 3 == 0) arena->Make<Counted<200>>(&wide);
      if (i % 7 == 0) std::memset(arena->Allocate(24, 8), 0, 24);
    }
    EXPECT_EQ(arena->NodeCount(), 20000u + 6667u);
    EXPECT_EQ(small, 0);
  }
  EXPECT_EQ(small, 20000);
  EXPECT_EQ(wide, 6667);
}

// A test node that reports whether its destructor is needed, and counts its destruction.
class Optional final : public TestNode {
 public:
  Optional(int* destroyed, bool needed) : destroyed_(destroyed), needed_(needed) {}
  ~Optional() override { ++*destroyed_; }
  bool NeedsDestruction() const { return needed_; }

 private:
  int* destroyed_;
  bool needed_;
};

// The number of nodes whose destruction is `needed` that fill the arena's own chunk, and the
// number of them destroyed with it.
std::pair<std::size_t, int> FillOwnChunk(bool needed) {
  int destroyed = 0;
  std::size_t fit = 0;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    while (true) {
      arena->Make<Optional>(&destroyed, needed);
      if (arena->ReservedBytes() != 0) break;
      ++fit;
    }
  }
  return {fit, destroyed};
}

// A node that needs no destruction is not destroyed and gives its record's room back; the
// others are destroyed once each, also among nodes of the first kind.
TEST(NodeArenaTest, NodesWithNothingToReleaseTakeNoRecord) {
  const auto [fitNeeded, destroyedNeeded] = FillOwnChunk(true);
  const auto [fitFree, destroyedFree] = FillOwnChunk(false);
  EXPECT_EQ(destroyedNeeded, static_cast<int>(fitNeeded) + 1);
  EXPECT_EQ(destroyedFree, 0);
  // The same room holds them, each with or without its record, to within one node.
  EXPECT_GT(fitFree, fitNeeded);
  const std::size_t freeBytes = fitFree * sizeof(Optional);
  const std::size_t neededBytes = fitNeeded * (sizeof(Optional) + sizeof(std::uint32_t));
  EXPECT_LT(freeBytes > neededBytes ? freeBytes - neededBytes : neededBytes - freeBytes,
            sizeof(Optional) + sizeof(std::uint32_t));

  int destroyed = 0;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    for (int i = 0; i < 20000; ++i) {
      arena->Make<Optional>(&destroyed, i % 3 == 0);
      if (i % 7 == 0) arena->Make<Counted<200>>(&destroyed);
    }
  }
  EXPECT_EQ(destroyed, 6667 + 2858);
}

// Parsed nodes ask for their destructor exactly when they hold something to release: a value
// in a shared node, or a name too long to keep in place.
TEST(NodeArenaTest, ParsedNodesNeedDestructionOnlyToReleaseSomething) {
  struct ExprCase {
    const char* src;
    bool needed;
  } exprs[] = {
      {"1", false},
      {"9007199254740993", false},
      {"true", false},
      {"false", false},
      {"2.5", true},
      {"null", true},
      {"\"s\"", true},
      {"f(1)", false},
      {"core::lower(1)", false},
      {"provider::long_name::fn(1)", true},
  };
  for (const ExprCase& c : exprs) {
    SCOPED_TRACE(c.src);
    ConfigResult r = ParseConfig(std::string("a = ") + c.src + "\n", "t.vyr", vyr::kInitialPos);
    ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
    const Expression& e = *r.NativeBody->Attributes.Items.at("a")->Expr;
    if (const auto* lit = NodeAs<LiteralValueExpr>(e)) {
      EXPECT_EQ(lit->NeedsDestruction(), c.needed);
    } else if (const auto* call = NodeAs<FunctionCallExpr>(e)) {
      EXPECT_EQ(call->NeedsDestruction(), c.needed);
    } else {
      const auto* tmpl = NodeAs<TemplateExpr>(e);
      ASSERT_NE(tmpl, nullptr);
      const auto* part = NodeAs<LiteralValueExpr>(*tmpl->Parts[0]);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->NeedsDestruction(), c.needed);
    }
  }

  struct BlockCase {
    const char* src;
    bool needed;
  } blocks[] = {
      {"b {\n}\n", false},
      {"b \"l\" m {\n}\n", false},
      {"a_long_block_type {\n}\n", true},
      {"b \"a label of many bytes\" {\n}\n", true},
      {"b x y \"zz\" a_fourth_label_too_long {\n}\n", true},
  };
  for (const BlockCase& c : blocks) {
    SCOPED_TRACE(c.src);
    ConfigResult r = ParseConfig(c.src, "t.vyr", vyr::kInitialPos);
    ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
    ASSERT_EQ(r.NativeBody->Blocks.Items.size(), 1u);
    const Block& block = *r.NativeBody->Blocks.Items[0];
    EXPECT_EQ(block.NeedsDestruction(), c.needed);
    EXPECT_FALSE(r.NativeBody->NeedsDestruction());
    EXPECT_FALSE(block.Body->NeedsDestruction());
    // The rest of a partial content holds its hidden names.
    vyr::BodySchema schema;
    const vyr::BodyPtr rest = block.Body->PartialContent(schema).Remain;
    EXPECT_TRUE(dynamic_cast<const Body&>(*rest).NeedsDestruction());
  }
}

// Every node finds its own arena from its address, in chunks of every size up to a huge page
// and after lists too large for any chunk; a node built on its own has none.
TEST(NodeArenaTest, EveryNodeFindsItsArena) {
  int destroyed = 0;
  std::shared_ptr<NodeArena> a = NodeArena::Create();
  std::shared_ptr<NodeArena> b = NodeArena::Create();
  std::vector<const Node*> inA, inB;
  for (int i = 0; i < 60000; ++i) {
    inA.push_back(a->Make<Counted<200>>(&destroyed));
    if (i % 5 == 0) inB.push_back(b->Make<Counted<8>>(&destroyed));
    if (i == 30000) {
      // Lists just under and far over what a chunk holds, taking the rest of the current one.
      std::memset(a->Allocate(kHugePageBytes - 4096, 16), 1, 64);
      std::memset(a->Allocate(3 * kHugePageBytes, 16), 1, 64);
    }
  }
  EXPECT_GT(a->ReservedBytes(), 8 * kHugePageBytes);
  for (const Node* n : inA) ASSERT_EQ(n->Arena(), a.get());
  for (const Node* n : inB) ASSERT_EQ(n->Arena(), b.get());
  Counted<8> alone(&destroyed);
  EXPECT_EQ(alone.Arena(), nullptr);
  const Counted<8> copy(*static_cast<const Counted<8>*>(inB.front()));
  EXPECT_EQ(copy.Arena(), nullptr);
}

// The arena's own chunk takes the first nodes, more than a kilobyte of them, before any
// chunk is reserved; each of them finds the arena, and all are destroyed with it.
TEST(NodeArenaTest, FirstNodesFillTheArenasOwnChunk) {
  int destroyed = 0;
  std::size_t inOwnChunk = 0;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    std::vector<const Node*> nodes;
    while (arena->ReservedBytes() == 0) {
      nodes.push_back(arena->Make<Counted<8>>(&destroyed));
      if (arena->ReservedBytes() == 0) inOwnChunk = nodes.size();
    }
    EXPECT_GT(inOwnChunk * sizeof(Counted<8>), std::size_t{1024});
    EXPECT_LT(inOwnChunk * sizeof(Counted<8>), NodeArena::kOwnChunk);
    for (const Node* n : nodes) ASSERT_EQ(n->Arena(), arena.get());
  }
  EXPECT_EQ(destroyed, static_cast<int>(inOwnChunk) + 1);
}

// An arena made for a small source begins with an own chunk sized to the tree expected of it
// (about ten bytes per source byte, in the power of two that holds that unless it would leave
// more than a quarter unused), which takes that many nodes before any other chunk; for no
// source, or one that is not small, it is kOwnChunk. Every node finds the arena, and all are
// destroyed with it.
TEST(NodeArenaTest, OwnChunkIsSizedToTheExpectedTree) {
  constexpr std::size_t kKiB = 1024;
  const struct {
    std::size_t source;
    std::size_t own;
  } cases[] = {
      {0, NodeArena::kOwnChunk}, {150, NodeArena::kOwnChunk}, {700, 8 * kKiB},
      {900, 8 * kKiB},           {1500, 16 * kKiB},           {64 * kKiB, NodeArena::kOwnChunk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    int destroyed = 0;
    std::size_t inOwnChunk = 0;
    {
      std::shared_ptr<NodeArena> arena = NodeArena::Create(c.source);
      std::vector<const Node*> nodes;
      while (arena->ReservedBytes() == 0) {
        nodes.push_back(arena->Make<Counted<8>>(&destroyed));
        if (arena->ReservedBytes() == 0) inOwnChunk = nodes.size();
      }
      // Each node with its record of destruction.
      const std::size_t taken = inOwnChunk * (sizeof(Counted<8>) + sizeof(std::uint32_t));
      EXPECT_GT(taken, c.own - 1024);
      EXPECT_LT(taken, c.own);
      for (const Node* n : nodes) ASSERT_EQ(n->Arena(), arena.get());
    }
    EXPECT_EQ(destroyed, static_cast<int>(inOwnChunk) + 1);
  }
}

// A first list larger than the room of the arena's own chunk gets a chunk of its own; the
// nodes after it still find their arena.
TEST(NodeArenaTest, FirstListLargerThanTheOwnChunksRoom) {
  int destroyed = 0;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    constexpr std::size_t kList = NodeArena::kOwnChunk - 128;
    std::memset(arena->Allocate(kList, 16), 0x11, kList);
    EXPECT_GE(arena->ReservedBytes(), NodeArena::kOwnChunk);
    const Node* node = arena->Make<Counted<8>>(&destroyed);
    EXPECT_EQ(node->Arena(), arena.get());
  }
  EXPECT_EQ(destroyed, 1);
}

// A test node that notes its number when destroyed; built with an arena, it first takes
// `take` bytes from it, as a node whose constructor fills a list in the arena does.
class Numbered final : public TestNode {
 public:
  Numbered(int n, std::vector<int>* order, NodeArena* arena, std::size_t take)
      : n_(n), order_(order) {
    if (take > 0) std::memset(arena->Allocate(take, 8), 0, take);
  }
  ~Numbered() override { order_->push_back(n_); }

 private:
  int n_;
  std::vector<int>* order_;
};

// Nodes go newest first, over the arena's own first chunk, chunks of every size and huge
// pages, also when a node's constructor fills the chunk it was placed in.
TEST(NodeArenaTest, DestroysNodesNewestFirst) {
  std::vector<int> order;
  constexpr int kNodes = 120000;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    for (int i = 0; i < kNodes; ++i) {
      const std::size_t take = i % 997 == 0 ? 3000 : 0;
      arena->Make<Numbered>(i, &order, arena.get(), take);
    }
    EXPECT_GT(arena->ReservedBytes(), kHugePageBytes);
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kNodes));
  for (int i = 0; i < kNodes; ++i) ASSERT_EQ(order[i], kNodes - 1 - i) << i;
}

// An arena told of a large source begins with chunks of a huge page; a small source keeps the
// small chunks it would begin with anyway.
TEST(NodeArenaTest, ALargeSourceStartsWithHugePageChunks) {
  for (const bool large : {false, true}) {
    auto arena = NodeArena::Create();
    arena->ExpectSource(large ? std::size_t{4} << 20 : std::size_t{4} << 10);
    int destroyed = 0;
    arena->Make<Counted<8>>(&destroyed);
    if (large) {
      EXPECT_EQ(arena->ReservedBytes(), kHugePageBytes);
    } else {
      EXPECT_LT(arena->ReservedBytes(), std::size_t{64} << 10);
    }
  }
}

TEST(NodeArenaTest, MemoryResourceDrawsFromItsOwnChunks) {
  ArenaHandle a = NodeArena::Create();
  ArenaHandle b = NodeArena::Create();
  std::pmr::memory_resource* mem = a->Memory();
  EXPECT_TRUE(a->Holds(mem));
  EXPECT_FALSE(b->Holds(mem));
  EXPECT_TRUE(mem->is_equal(*a->Memory()));
  EXPECT_FALSE(mem->is_equal(*b->Memory()));
  // Lists come from chunks apart from the nodes: nodes built around them stay adjacent.
  auto* first = static_cast<std::byte*>(a->Allocate(64, 8));
  std::vector<std::byte*> lists;
  for (std::size_t bytes : {8u, 72u, 144u, 3000u, 70000u}) {
    auto* p = static_cast<std::byte*>(mem->allocate(bytes, 8));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    std::memset(p, 0x5a, bytes);
    lists.push_back(p);
  }
  auto* second = static_cast<std::byte*>(a->Allocate(64, 8));
  EXPECT_EQ(second, first + 64);
  for (std::byte* p : lists) EXPECT_EQ(p[0], std::byte{0x5a});
  mem->deallocate(lists[1], 72, 8);  // a no-op: the memory goes with the arena
  EXPECT_EQ(lists[0][7], std::byte{0x5a});
}

// Every label of a block header keeps its own range, however many there are, also in a block
// nested in one with labels of its own.
TEST(ArenaAllocTest, EveryLabelKeepsItsRange) {
  ConfigResult r =
      ParseConfig("b \"l\" m \"nn\" o {\n  c p \"q\" {\n  }\n}\n", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  const Block& outer = *r.NativeBody->Blocks.Items[0];
  ASSERT_EQ(outer.Labels.size(), 4u);
  ASSERT_EQ(outer.LabelSpans.size(), 4u);
  const int starts[] = {3, 7, 9, 14};
  const int ends[] = {6, 8, 13, 15};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outer.LabelRange(i).Start.Column, starts[i]) << i;
    EXPECT_EQ(outer.LabelRange(i).End.Column, ends[i]) << i;
  }
  EXPECT_EQ(outer.DefRange().End.Column, 15);
  const Block& inner = *outer.Body->Blocks.Items[0];
  ASSERT_EQ(inner.LabelSpans.size(), 2u);
  EXPECT_EQ(inner.LabelRange(0).Start, (vyr::Pos{2, 5, 21}));
  EXPECT_EQ(inner.LabelRange(1).Start, (vyr::Pos{2, 7, 23}));
  EXPECT_EQ(inner.LabelRange(1).End, (vyr::Pos{2, 10, 26}));
}

// The third and later labels of one header never take the ranges of another's: after a header
// given up at a newline, in the next header, and in a parse on another thread.
TEST(ArenaAllocTest, LabelsPastTheSecondKeepTheirHeadersRanges) {
  auto check = [] {
    ConfigResult r =
        ParseConfig("b x y zz\nc p q rrr {\n}\nd s t u v {\n}\n", "t.vyr", vyr::kInitialPos);
    ASSERT_FALSE(r.Diags.empty());
    const auto& blocks = r.NativeBody->Blocks.Items;
    ASSERT_EQ(blocks.size(), 3u);
    struct Want {
      std::size_t labels;
      int line;
      int lastStart;
      int lastEnd;
    };
    const Want wants[] = {{3, 1, 7, 9}, {3, 2, 7, 10}, {4, 4, 9, 10}};
    for (std::size_t b = 0; b < 3; ++b) {
      const Block& block = *blocks[b];
      ASSERT_EQ(block.LabelSpans.size(), wants[b].labels) << b;
      const vyr::Range last = block.LabelRange(wants[b].labels - 1);
      EXPECT_EQ(last.Start.Line, wants[b].line) << b;
      EXPECT_EQ(last.Start.Column, wants[b].lastStart) << b;
      EXPECT_EQ(last.End.Column, wants[b].lastEnd) << b;
      EXPECT_EQ(block.LabelRange(1).Start.Column, 5) << b;
    }
  };
  check();
  check();
  std::thread(check).join();
}

TEST(ArenaAllocTest, ParsedListsAreViewsOfTheTreeAndSharedLinksHoldIt) {
  ConfigResult r = ParseConfig("a = [x, f(y, z), \"t${w}u\", {k = 1}]\nb \"l\" m {\n}\n", "t.vyr",
                               vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  const Body& body = *r.NativeBody;
  ASSERT_EQ(body.Blocks.Items.size(), 1u);
  const Block& block = *body.Blocks.Items[0];
  ASSERT_EQ(block.Labels.size(), 2u);
  EXPECT_EQ(block.Labels[0], "l");
  EXPECT_EQ(block.Labels[1], "m");
  ASSERT_EQ(block.LabelSpans.size(), 2u);
  EXPECT_EQ(block.LabelRange(0).Start.Column, 3);
  EXPECT_EQ(block.LabelRange(1).Start.Column, 7);
  EXPECT_EQ(block.LabelRange(1).End.Column, 8);
  const auto& tuple = dynamic_cast<const TupleConsExpr&>(*body.Attributes.Items.at("a")->Expr);
  ASSERT_EQ(tuple.Exprs.size(), 4u);
  const auto& call = dynamic_cast<const FunctionCallExpr&>(*tuple.Exprs[1]);
  EXPECT_EQ(call.Args.size(), 2u);
  const auto& tmpl = dynamic_cast<const TemplateExpr&>(*tuple.Exprs[2]);
  EXPECT_EQ(tmpl.Parts.size(), 3u);
  const auto& obj = dynamic_cast<const ObjectConsExpr&>(*tuple.Exprs[3]);
  EXPECT_EQ(obj.Items.size(), 1u);

  // The lists are fixed views of items the tree keeps: a copy reads the same items.
  ExprList copy = tuple.Exprs;
  EXPECT_EQ(copy.data(), tuple.Exprs.data());
  const LabelList labels = block.Labels;
  EXPECT_EQ(labels.data(), block.Labels.data());
  Attributes::Map attrs = body.Attributes.Items;
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs.at("a"), body.Attributes.Items.at("a"));
  // A shared link may outlive the file: it holds the tree, and with it the items of every list
  // in it.
  const std::shared_ptr<const Attribute> attr = body.Attributes.Items.at("a").Share();
  const std::shared_ptr<const Block> held = body.Blocks.Items[0].Share();
  r = {};
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[1]->Kind(), ExprKind::FunctionCall);
  EXPECT_EQ(attr->Name, "a");
  EXPECT_EQ(copy[1]->Range().Start.Column, 9);
  ASSERT_EQ(held->Labels.size(), 2u);
  EXPECT_EQ(held->Labels[1], "m");
  EXPECT_EQ(held->LabelRange(1).End.Column, 8);
  EXPECT_EQ(held->Body->SrcRange().Start.Line, 2);
}

// What a caller may take out of a parsed file and keep after dropping the file: each must
// keep the nodes it reaches alive, and the whole tree must be freed once it is gone.
TEST(NodeArenaTest, PointersHandedOutKeepTheTreeAliveAndReleaseIt) {
  constexpr std::string_view kSrc =
      "a = [x, f(y, z)]\nb = {k = \"v\"}\nc = g(1, 2)\nblk \"l\" {\n  d = q.r\n}\n";
  // Each case takes one thing out of the file and returns a check that uses it later.
  struct Case {
    const char* name;
    std::function<std::function<void()>(const Body&)> take;
  };
  const Case cases[] = {
      {"attribute view",
       [](const Body& body) {
         auto attr = body.Attributes.Items.at("a")->AsVYRAttribute();
         return [attr] { EXPECT_EQ(attr->Expr->Range().Start.Column, 5); };
       }},
      {"content",
       [](const Body& body) {
         vyr::BodySchema schema;
         schema.Attributes.push_back({"c", true});
         schema.Blocks.push_back({"blk", {"name"}});
         auto content = body.PartialContent(schema);
         return [content] {
           ASSERT_TRUE(content.Diags.empty());
           vyr::ExprCallResult call = vyr::ExprCall(*content.Content->Attributes.at("c")->Expr);
           ASSERT_TRUE(call.Call.has_value());
           EXPECT_EQ(call.Call->Arguments.size(), 2u);
           ASSERT_EQ(content.Content->Blocks.size(), 1u);
           auto inner = content.Content->Blocks[0]->Body->JustAttributes();
           EXPECT_EQ(inner.Attributes.at("d")->Expr->Range().Start.Line, 5);
         };
       }},
      {"rest of a partial content",
       [](const Body& body) {
         vyr::BodySchema schema;
         schema.Attributes.push_back({"a", false});
         auto rest = body.PartialContent(schema).Remain;
         return [rest] {
           auto attrs = rest->JustAttributes();
           EXPECT_EQ(attrs.Attributes.count("a"), 0u);
           ASSERT_EQ(attrs.Attributes.count("b"), 1u);
           EXPECT_EQ(attrs.Attributes.at("b")->Expr->Range().Start.Line, 2);
         };
       }},
      {"list and map views",
       [](const Body& body) {
         vyr::ExprListResult list = vyr::ExprList(*body.Attributes.Items.at("a")->Expr);
         vyr::ExprMapResult map = vyr::ExprMap(*body.Attributes.Items.at("b")->Expr);
         return [list, map] {
           ASSERT_TRUE(list.List.has_value());
           ASSERT_EQ(list.List->size(), 2u);
           EXPECT_EQ((*list.List)[1]->Range().Start.Column, 9);
           ASSERT_TRUE(map.Pairs.has_value());
           ASSERT_EQ(map.Pairs->size(), 1u);
           EXPECT_EQ((*map.Pairs)[0].Value->Range().Start.Column, 10);
         };
       }},
      {"expression at an offset",
       [](const Body& body) {
         vyr::ExpressionPtr e = body.OutermostExprAtPos(5);
         return [e] {
           ASSERT_NE(e, nullptr);
           EXPECT_EQ(e->Range().End.Column, 17);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigResult r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
    ASSERT_TRUE(r.Diags.empty());
    std::weak_ptr<const Body> tree = r.NativeBody;
    std::function<void()> check = c.take(*r.NativeBody);
    r = {};
    EXPECT_FALSE(tree.expired());
    check();
    check = nullptr;
    EXPECT_TRUE(tree.expired());
  }
}

TEST(NodeArenaTest, ParsedNodesLiveInTheArenaWithoutCountsOfTheirOwn) {
  ExpressionResult r = ParseExpression("a + b * c", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  const auto& add = dynamic_cast<const BinaryOpExpr&>(*r.Expr);
  ASSERT_NE(add.Arena(), nullptr);
  EXPECT_EQ(add.RHS->Arena(), add.Arena());
  // The link inside the tree owns nothing; a pointer handed out shares the tree's owner.
  static_assert(sizeof(add.RHS) == sizeof(const Expression*));
  std::shared_ptr<const Expression> rhs = SharedNode(*add.RHS);
  EXPECT_EQ(rhs.get(), add.RHS.Get());
  EXPECT_EQ(rhs.use_count(), r.Expr.use_count());
  std::weak_ptr<const Expression> tree = r.Expr;
  r = {};
  EXPECT_EQ(rhs->Range().Start.Column, 5);
  rhs.reset();
  EXPECT_TRUE(tree.expired());
}

TEST(NodeArenaTest, OnlyNodesOfALiveArenaCanBeShared) {
  auto lit = std::make_shared<LiteralValueExpr>(value::NumberIntVal(1), NodeRange());
  EXPECT_EQ(lit->Arena(), nullptr);
  EXPECT_EQ(SharedNode(*lit), nullptr);

  std::shared_ptr<NodeArena> arena = NodeArena::Create();
  const LiteralValueExpr* built =
      arena->Make<LiteralValueExpr>(value::NumberIntVal(2), vyr::Range{});
  EXPECT_EQ(arena->NodeCount(), 1u);
  std::shared_ptr<const LiteralValueExpr> shared = SharedNode(*built);
  ASSERT_EQ(shared.get(), built);
  std::weak_ptr<NodeArena> owner = arena;
  arena.reset();
  EXPECT_FALSE(owner.expired());
  EXPECT_TRUE(shared->Val.RawEquals(value::NumberIntVal(2)));
  shared.reset();
  EXPECT_TRUE(owner.expired());
}

// Gathers the traversals of the scope and relative traversal nodes of a tree, in walk order.
class TraversalNodes final : public Walker {
 public:
  std::vector<std::pair<const Node*, const StepPack*>> found;
  vyr::Diagnostics Enter(const Node& node) override {
    if (const auto* s = NodeAs<ScopeTraversalExpr>(node)) found.emplace_back(s, &s->Steps);
    if (const auto* r = NodeAs<RelativeTraversalExpr>(node)) found.emplace_back(r, &r->Steps);
    return {};
  }
  vyr::Diagnostics Exit(const Node&) override { return {}; }
};

TEST(NodeArenaTest, ParsedTraversalStepsLiveInTheArenaAtTheirExactSize) {
  struct Case {
    const char* src;
    std::vector<std::string> traversals;  // of the traversal nodes, in walk order
    std::vector<std::string> variables;
  };
  const std::vector<Case> cases = {
      {"x", {"x"}, {"x"}},
      {"x.y", {"x.y"}, {"x.y"}},
      {"a_name_longer_than_small_strings.b.c[0][\"k\"].d",
       {"a_name_longer_than_small_strings.b.c[0][\"k\"].d"},
       {"a_name_longer_than_small_strings.b.c[0][\"k\"].d"}},
      {"x[y].z", {".z", "x", "y"}, {"x", "y"}},
      {"x.a[y.b[z.c].d].e.f", {".e.f", "x.a", ".d", "y.b", "z.c"}, {"x.a", "y.b", "z.c"}},
      {"f(x.a)[0].b", {"[0].b", "x.a"}, {"x.a"}},
      {"[p, q.r][1].s.t", {"[1].s.t", "p", "q.r"}, {"p", "q.r"}},
      {"x.*.y.z", {"x", ".y.z"}, {"x"}},
      {"x[*].y[0]", {"x", ".y[0]"}, {"x"}},
      {"x.a[*].b.*.c", {"x.a", ".b", ".c"}, {"x.a"}},
      {"x.a[y][*].b", {"x.a", "y", ".b"}, {"x.a", "y"}},
  };
  for (const Case& c : cases) {
    ExpressionResult r = ParseExpression(c.src, "t.vyr", vyr::kInitialPos);
    ASSERT_TRUE(r.Diags.empty()) << c.src;
    const NodeArena* arena = r.Expr->Arena();
    ASSERT_NE(arena, nullptr);
    TraversalNodes nodes;
    EXPECT_TRUE(Walk(*r.Expr, nodes).empty());
    std::vector<std::string> dumped;
    for (const auto& [node, steps] : nodes.found) {
      dumped.push_back(DumpTraversal(steps->Unpack(*node)));
      // Kept in the arena, which owns them with the tree.
      EXPECT_FALSE(steps->OwnsBlock()) << c.src << ": " << dumped.back();
    }
    EXPECT_EQ(dumped, c.traversals) << c.src;

    // What is taken out of the tree lives on the heap and outlives it.
    std::vector<vyr::Traversal> vars = Variables(*r.Expr);
    std::optional<vyr::Traversal> whole = AsTraversal(*r.Expr);
    r = {};
    std::vector<std::string> names;
    for (const vyr::Traversal& v : vars) {
      EXPECT_EQ(v.Memory(), vyr::Traversal::Heap()) << c.src;
      names.push_back(DumpTraversal(v));
    }
    EXPECT_EQ(names, c.variables) << c.src;
    if (whole) {
      EXPECT_EQ(whole->Memory(), vyr::Traversal::Heap()) << c.src;
      EXPECT_EQ(DumpTraversal(*whole), c.variables.front()) << c.src;
    }
  }
}

TEST(NodeArenaTest, TraversalNodesBuiltOutsideAParseKeepTheirStepsOnTheHeap) {
  ExpressionResult r = ParseExpression("x.y", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  const auto& parsed = dynamic_cast<const ScopeTraversalExpr&>(*r.Expr);
  ScopeTraversalExpr built(parsed.Traversal(), NodeRange());
  LiteralValueExpr one(value::NumberIntVal(1), NodeRange());
  RelativeTraversalExpr rel(ExprLink(&one), vyr::Traversal({vyr::TraverseAttr{"z", {}}}),
                            NodeRange());
  r = {};
  EXPECT_TRUE(built.Steps.OwnsBlock());
  EXPECT_EQ(DumpTraversal(built.Traversal()), "x.y");
  EXPECT_TRUE(rel.Steps.OwnsBlock());
  EXPECT_EQ(DumpTraversal(rel.Traversal()), ".z");
}

// The chunks of trees freed on any thread serve the next parses, and trees parsed and freed
// on many threads at once keep their nodes apart.
TEST(NodeArenaTest, TreesFreedOnAnyThreadGiveTheirChunksToTheNextParses) {
  ovpolicy::arena::ReleaseCachedChunks();
  std::string src;
  for (int i = 0; i < 40; ++i) {
    src += 'a';
    src += std::to_string(i);
    src += " = [for v in x.y : v.z if v != null]\n";
  }
  {
    auto first = ParseConfig(src, "a.vyr", vyr::kInitialPos);
    ASSERT_TRUE(first.Diags.empty()) << first.Diags.Error();
    std::thread([tree = std::move(first.File)]() mutable { tree.reset(); }).join();
  }
  const std::size_t kept = ovpolicy::arena::CachedChunkBytes();
  if (ovpolicy::arena::kKeepsFreedChunks) {
    EXPECT_GT(kept, 0u);
    auto second = ParseConfig(src, "a.vyr", vyr::kInitialPos);
    EXPECT_LT(ovpolicy::arena::CachedChunkBytes(), kept);  // taken again by the next tree
  }
  // Eight threads parse and free trees of the same source at once, each holding its tree while
  // another may take the chunks of a freed one: every tree reads back as it was parsed.
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto r = ParseConfig(src, "a.vyr", vyr::kInitialPos);
        auto attrs = r.File->Body->JustAttributes();
        if (r.Diags.empty() && attrs.Diags.empty() && attrs.Attributes.size() == 40 &&
            attrs.Attributes.count("a39") == 1) {
          ++good[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 50) << t;
  EXPECT_LE(ovpolicy::arena::CachedChunkBytes(), ovpolicy::arena::kCachedChunkLimit);
  ovpolicy::arena::ReleaseCachedChunks();
}

TEST(NodeArenaTest, OwnChunkGoesWithTheLastWeakPointerAfterTheNodes) {
  ovpolicy::arena::ReleaseCachedChunks();
  int destroyed = 0;
  std::weak_ptr<NodeArena> weak;
  {
    std::shared_ptr<NodeArena> arena = NodeArena::Create();
    arena->Make<Counted<8>>(&destroyed);
    arena->Make<Counted<8>>(&destroyed);
    EXPECT_EQ(arena->ReservedBytes(), 0u);  // both in the own chunk
    weak = arena;
  }
  // The last owner destroyed the nodes; the own chunk, which holds the owner's count that
  // `weak` still reads, stays until `weak` goes.
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ovpolicy::arena::CachedChunkBytes(), 0u);
  weak.reset();
  if (ovpolicy::arena::kKeepsFreedChunks) {
    EXPECT_EQ(ovpolicy::arena::CachedChunkBytes(), NodeArena::kOwnChunk);
  }
  ovpolicy::arena::ReleaseCachedChunks();
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
