#include "arena/chunk_growth.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "arena/chunk_cache.h"
#include "arena/huge_pages.h"

namespace ovpolicy::arena {
namespace {

constexpr std::size_t kKiB = 1024;

struct GrowthCase {
  const char* name;
  std::size_t first;
  std::size_t expected;            // 0: nothing expected
  std::size_t atLeast;             // 0: no floor
  std::vector<std::size_t> asks;   // what each chunk must hold
  std::vector<std::size_t> sizes;  // the chunks given
};

TEST(ChunkGrowthTest, SizesChunksToTheExpectationThenGrowsByLittle) {
  const GrowthCase cases[] = {
      {"doubling from the first",
       1 * kKiB,
       0,
       0,
       {64, 64, 64, 64},
       {1 * kKiB, 2 * kKiB, 4 * kKiB, 8 * kKiB}},
      {"an expected 10 KiB fills its chunks",
       1 * kKiB,
       10 * kKiB,
       0,
       {64, 64, 64, 64},
       {1 * kKiB, 8 * kKiB, 1 * kKiB, 1 * kKiB}},
      {"past the expectation the chunks stay small",
       2 * kKiB,
       6 * kKiB,
       0,
       {64, 64, 64, 64, 64},
       {2 * kKiB, 4 * kKiB, kMinCachedChunk, kMinCachedChunk, kMinCachedChunk}},
      {"past the expectation an eighth of what the run holds",
       1 * kKiB,
       3 * kKiB,
       0,
       {64, 64, 9000, 64},
       {1 * kKiB, 2 * kKiB, 16 * kKiB, 2 * kKiB}},
      {"a small expectation rounds up to the smallest chunk",
       1 * kKiB,
       1500,
       0,
       {64, 64},
       {1 * kKiB, kMinCachedChunk}},
      {"a chunk holds what it must", 1 * kKiB, 10 * kKiB, 0, {3000, 9000}, {4 * kKiB, 16 * kKiB}},
      {"doubling stops at a huge page",
       kHugePageBytes / 2,
       0,
       0,
       {64, 64, 64},
       {kHugePageBytes / 2, kHugePageBytes, kHugePageBytes}},
      {"a floor starts at a huge page",
       1 * kKiB,
       0,
       kHugePageBytes,
       {64, 64},
       {kHugePageBytes, kHugePageBytes}},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkGrowth growth(c.first);
    if (c.expected != 0) growth.Expect(c.expected);
    if (c.atLeast != 0) growth.AtLeast(c.atLeast);
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (std::size_t ask : c.asks) {
      sizes.push_back(growth.Next(ask));
      total += sizes.back();
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(growth.Reserved(), total);
  }
}

// However much is expected, the chunks handed out while it lasts never go past it by more
// than the smallest chunk, and each is a power of two.
TEST(ChunkGrowthTest, NeverReservesFarBeyondTheExpectation) {
  for (std::size_t expected = 1 * kKiB; expected <= 600 * kKiB; expected += 1717) {
    ChunkGrowth growth(1 * kKiB);
    growth.Expect(expected);
    while (growth.Reserved() < expected) {
      const std::size_t size = growth.Next(64);
      ASSERT_EQ(size & (size - 1), 0u) << expected;
    }
    EXPECT_LE(growth.Reserved(), expected + kMinCachedChunk) << expected;
  }
}

// A tree far larger than its estimate still reaches large chunks: the run does not go on in
// chunks of the smallest size.
TEST(ChunkGrowthTest, FarPastTheExpectationChunksGrow) {
  ChunkGrowth growth(2 * kKiB);
  growth.Expect(8 * kKiB);
  int chunks = 0;
  std::size_t last = 0;
  while (growth.Reserved() < 1024 * kKiB) {
    last = growth.Next(64);
    ++chunks;
  }
  EXPECT_LT(chunks, 64);
  EXPECT_GE(last, 64 * kKiB);
}

}  // namespace
}  // namespace ovpolicy::arena
