#include "arena/chunk_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ovpolicy::arena {
namespace {

bool AlignedTo(const void* p, std::size_t size) {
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
    void* other = TakeChunk(size * 2 <= kMaxCachedChunk ? size * 2 : kMinCachedChunk);
    EXPECT_NE(other, chunk);  // another size does not take it
    EXPECT_EQ(TakeChunk(size), chunk);
    EXPECT_EQ(CachedChunkBytes(), 0u);
    GiveBackChunk(other, size * 2 <= kMaxCachedChunk ? size * 2 : kMinCachedChunk);
    GiveBackChunk(chunk, size);
    ReleaseCachedChunks();
    EXPECT_EQ(CachedChunkBytes(), 0u);
  }
}

TEST(ChunkCacheTest, KeepsNoMoreThanItsLimit) {
  ReleaseCachedChunks();
  std::vector<void*> chunks;
  const std::size_t count = kCachedChunkLimit / kMaxCachedChunk + 3;
  for (std::size_t i = 0; i < count; ++i) chunks.push_back(TakeChunk(kMaxCachedChunk));
  for (void* chunk : chunks) GiveBackChunk(chunk, kMaxCachedChunk);
  EXPECT_EQ(CachedChunkBytes(), kKeepsFreedChunks ? kCachedChunkLimit : 0u);
  ReleaseCachedChunks();
  EXPECT_EQ(CachedChunkBytes(), 0u);
}

}  // namespace
}  // namespace ovpolicy::arena
