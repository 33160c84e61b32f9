/*
 * Exercises the chunk cache both directly and through the parser that draws on it: a chunk given
 * back is served again for its own size, the bytes kept stay within a limit, and trees freed on
 * other threads leave chunks for later parses. The kept bytes outlive a single test, so each body
 * releases them before it starts measuring and again at its end. The expected counts hold only
 * from that empty start.
 */
#include "vyr/vyrsyntax/chunk_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

bool AlignedTo(const void* p, std::size_t size) {
  // The mask works only for a power of two: for 4096 it is 0xFFF, so an address ending in 0x000
  // passes and one ending in 0x010 fails.
  return (reinterpret_cast<std::uintptr_t>(p) & (size - 1)) == 0;
}

TEST(ChunkCacheTest, AGivenBackChunkServesTheNextTakeOfItsSize) {
  if (!kKeepsFreedChunks) GTEST_SKIP() << "nothing is kept under the address sanitizer";
  ReleaseCachedChunks();
  for (std::size_t size = kMinCachedChunk; size <= kMaxCachedChunk; size *= 2) {
    void* chunk = TakeChunk(size);
    ASSERT_TRUE(AlignedTo(chunk, size)) << size;
    std::memset(chunk, 0xA5, size);  // all of it is ours
    GiveBackChunk(chunk, size);
    EXPECT_EQ(CachedChunkBytes(), size);
    // The other size is the double or, for the largest chunk, the smallest one. Taking it while
    // the first chunk is kept shows that sizes are not mixed.
    void* other = TakeChunk(size * 2 <= kMaxCachedChunk ? size * 2 : kMinCachedChunk);
    EXPECT_NE(other, chunk);  // another size does not take it
    EXPECT_EQ(TakeChunk(size), chunk);
    EXPECT_EQ(CachedChunkBytes(), 0u);
    // The size is given again on return, so this must repeat the choice made at the take.
    GiveBackChunk(other, size * 2 <= kMaxCachedChunk ? size * 2 : kMinCachedChunk);
    GiveBackChunk(chunk, size);
    ReleaseCachedChunks();
    EXPECT_EQ(CachedChunkBytes(), 0u);
  }
}

TEST(ChunkCacheTest, KeepsNoMoreThanItsLimit) {
  ReleaseCachedChunks();
  std::vector<void*> chunks;
  // Three chunks more than the limit holds. They are all taken before one is given back, since
  // otherwise a single chunk would go round and the limit would never be reached.
  const std::size_t count = kCachedChunkLimit / kMaxCachedChunk + 3;
  for (std::size_t i = 0; i < count; ++i) chunks.push_back(TakeChunk(kMaxCachedChunk));
  for (void* chunk : chunks) GiveBackChunk(chunk, kMaxCachedChunk);
  EXPECT_EQ(CachedChunkBytes(), kKeepsFreedChunks ? kCachedChunkLimit : 0u);
  ReleaseCachedChunks();
  EXPECT_EQ(CachedChunkBytes(), 0u);
}

TEST(ChunkCacheTest, TreesFreedOnAnyThreadGiveTheirChunksToTheNextParses) {
  ReleaseCachedChunks();
  std::string src;
  // The names run from a0 to a39, which the count of 40 and the lookup of a39 below rely on.
  for (int i = 0; i < 40; ++i) {
    src += 'a';
    src += std::to_string(i);
    src += " = [for v in x.y : v.z if v != null]\n";
  }
  {
    auto first = ParseConfig(src, "a.vyr", kInitialPos);
    ASSERT_TRUE(first.Diags.empty()) << first.Diags.Error();
    // The tree moves into the thread and dies there; the join makes sure that it is gone before
    // the kept bytes are read.
    std::thread([tree = std::move(first.File)]() mutable { tree.reset(); }).join();
  }
  const std::size_t kept = CachedChunkBytes();
  if (kKeepsFreedChunks) {
    EXPECT_GT(kept, 0u);
    auto second = ParseConfig(src, "a.vyr", kInitialPos);
    EXPECT_LT(CachedChunkBytes(), kept);  // taken again by the next tree
  }
  // Eight threads parse and free trees of the same source at once, each holding its tree while
  // another may take the chunks of a freed one: every tree reads back as it was parsed.
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // the counts are read after the joins.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto r = ParseConfig(src, "a.vyr", kInitialPos);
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
  EXPECT_LE(CachedChunkBytes(), kCachedChunkLimit);
  ReleaseCachedChunks();
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
