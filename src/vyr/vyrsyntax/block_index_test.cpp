#include "vyr/vyrsyntax/block_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Top-level blocks with attributes, blank lines and a nested block between and inside them,
// and empty blocks next to each other.
constexpr std::string_view kSrc =
    "a = 1\n"
    "first \"x\" {\n"
    "  inner { y = 2 }\n"
    "}\n"
    "\n"
    "b = 2\n"
    "empty {}\n"
    "one {}\n"
    "two \"l\" \"m\" {\n"
    "}\n"
    "last {\n"
    "  z = 3\n"
    "}\n"
    "c = 3\n";

// Every offset in and around the source, against the walk over the blocks in order.
void ExpectAgreesEverywhere(const Body& body, const BlockIndex& index) {
  int found = 0;
  for (std::int64_t off = -2; off <= static_cast<std::int64_t>(kSrc.size()) + 2; ++off) {
    const Block* want = body.OutermostBlockAt(off);
    EXPECT_EQ(index.At(off), want) << off;
    found += want != nullptr;
  }
  EXPECT_GT(found, 0);
}

TEST(BlockIndexTest, FindsTheBlockTheWalkFinds) {
  auto r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
  ASSERT_FALSE(r.Diags.HasErrors());
  const BlockIndex index(r.NativeBody.get());
  ExpectAgreesEverywhere(*r.NativeBody, index);
  EXPECT_EQ(index.At(static_cast<std::int64_t>(kSrc.find("inner")))->Type, "first");
  EXPECT_EQ(index.At(static_cast<std::int64_t>(kSrc.find("two")))->Type, "two");
  EXPECT_EQ(index.At(static_cast<std::int64_t>(kSrc.find("b = 2"))), nullptr);
}

TEST(BlockIndexTest, BlocksOutOfOrderStillGiveTheFirstHoldingOne) {
  auto r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
  ASSERT_FALSE(r.Diags.HasErrors());
  // A body over the same blocks, last first, and one block listed twice.
  Body reversed;
  const auto& items = r.NativeBody->Blocks.Items;
  auto arena = NodeArena::Create();
  reversed.Blocks.Items = NodeList<NodeLink<const Block>>(
      *arena, items.size() + 1,
      [&](std::size_t i) { return i < items.size() ? items[items.size() - 1 - i] : items[0]; });
  const BlockIndex index(&reversed);
  ExpectAgreesEverywhere(reversed, index);
}

TEST(BlockIndexTest, NoBodyHasNoBlocks) {
  const BlockIndex index(nullptr);
  EXPECT_EQ(index.At(0), nullptr);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
