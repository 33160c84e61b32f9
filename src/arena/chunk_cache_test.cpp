#include "arena/chunk_cache.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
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

// Room a thread skipped to align a large chunk serves the smaller chunks it takes next, also
// when that room is a piece of another size: a 2 KiB chunk after the first and an 8 KiB one
// leave a 4 KiB piece between them, and the next two 2 KiB chunks are its halves.
TEST(ChunkCacheTest, SmallerChunksFillTheRoomSkippedToAlignALargerOne) {
  if (!kKeepsFreedChunks) GTEST_SKIP() << "nothing is kept under the address sanitizer";
  ReleaseCachedChunks();
  std::thread([] {  // a thread of its own, which cuts a slab of its own from the start
    constexpr std::size_t kSmall = kMinCachedChunk;
    constexpr std::size_t kLarge = 4 * kMinCachedChunk;
    auto* first = static_cast<std::byte*>(TakeChunk(kSmall));
    auto* large = static_cast<std::byte*>(TakeChunk(kLarge));
    ASSERT_TRUE(AlignedTo(large, kLarge));
    ASSERT_EQ(large - first, static_cast<std::ptrdiff_t>(kLarge - kSmall));  // a 4 KiB hole
    auto* a = static_cast<std::byte*>(TakeChunk(kSmall));
    auto* b = static_cast<std::byte*>(TakeChunk(kSmall));
    EXPECT_EQ(a, first + kSmall);
    EXPECT_EQ(b, first + 2 * kSmall);
    auto* after = static_cast<std::byte*>(TakeChunk(kSmall));  // the hole is full
    EXPECT_EQ(after, large + kLarge);
    for (std::byte* chunk : {first, a, b, after}) std::memset(chunk, 0x5A, kSmall);
    std::memset(large, 0xA5, kLarge);
    for (std::byte* chunk : {first, a, b, after}) GiveBackChunk(chunk, kSmall);
    GiveBackChunk(large, kLarge);
    ReleaseCachedChunks();
  })
      .join();
  EXPECT_EQ(CachedChunkBytes(), 0u);
}

// A new slab's pages become resident as chunks are cut from them: the room after the first
// chunk a thread cuts is not, until a chunk there is written.
TEST(ChunkCacheTest, ASlabsPagesAreFaultedInAsItIsCut) {
  if (!kKeepsFreedChunks) GTEST_SKIP() << "nothing is kept under the address sanitizer";
  ReleaseCachedChunks();  // no idle slab, whose pages were touched before, is reused
  std::thread([] {
    auto* chunk = static_cast<std::byte*>(TakeChunk(kMinCachedChunk));
    std::memset(chunk, 0x5A, kMinCachedChunk);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The pages from the second one after the chunk on, within the slab's first 64 KiB.
    const std::uintptr_t from =
        (reinterpret_cast<std::uintptr_t>(chunk) + kMinCachedChunk + 2 * page - 1) & ~(page - 1);
    constexpr std::size_t kSpan = 8 * 4096;
    std::vector<unsigned char> resident(kSpan / page + 1);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), kSpan, resident.data()), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < kSpan / page; ++i) count += resident[i] & 1;
    EXPECT_EQ(count, 0u);
    GiveBackChunk(chunk, kMinCachedChunk);
    ReleaseCachedChunks();
  }).join();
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
