#include "arena/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace ovpolicy::arena {
namespace {

bool AlignedTo(const void* p, std::size_t size) {
  return (reinterpret_cast<std::uintptr_t>(p) & (size - 1)) == 0;
}

// Chunks of every kind (cached sizes, one huge page, a large block) are aligned to their size
// (a large block to a huge page), usable to their end, and linked newest first with their
// owner, size and mark in their headers.
TEST(ChunkListTest, ChunksOfEveryKindCarryTheirHeaders) {
  const int owner = 0;
  const std::size_t sizes[] = {kMinChunk, 4 * kMinChunk, kMaxCachedChunk, kHugePageBytes,
                               kHugePageBytes + 12345};
  ChunkList list;
  std::vector<std::byte*> made;
  for (std::size_t size : sizes) {
    std::byte* chunk = list.New(size, &owner);
    ASSERT_TRUE(AlignedTo(chunk, size > kHugePageBytes ? kHugePageBytes : size)) << size;
    std::memset(chunk + ChunkList::kHeaderBytes, 0x5A, size - ChunkList::kHeaderBytes);
    EXPECT_EQ(list.Newest(), chunk);
    made.push_back(chunk);
  }
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size;
  EXPECT_EQ(list.ReservedBytes(), total);
  // Newest first, back to the first, whose link is null.
  std::size_t k = made.size();
  for (std::byte* chunk = list.Newest(); chunk != nullptr;
       chunk = ChunkList::HeaderOf(chunk).Prev) {
    ASSERT_GT(k, 0u);
    --k;
    ASSERT_EQ(chunk, made[k]);
    const ChunkList::Header header = ChunkList::HeaderOf(chunk);
    EXPECT_EQ(header.Size, sizes[k]);
    EXPECT_EQ(header.Mark, chunk + sizes[k]);
    EXPECT_EQ(ChunkList::OwnerOf(chunk), &owner);
    EXPECT_EQ(static_cast<unsigned char>(chunk[sizes[k] - 1]), 0x5A);
  }
  EXPECT_EQ(k, 0u);
  ChunkList::SetMark(made[1], made[1] + 64);
  EXPECT_EQ(ChunkList::HeaderOf(made[1]).Mark, made[1] + 64);
  EXPECT_EQ(ChunkList::HeaderOf(made[1]).Size, sizes[1]);
}

// Lists built on several threads at once and freed on others keep their chunks apart.
TEST(ChunkListTest, ListsOnManyThreadsKeepTheirChunksApart) {
  constexpr int kThreads = 6;
  std::vector<std::unique_ptr<ChunkList>> lists;
  for (int t = 0; t < kThreads; ++t) lists.push_back(std::make_unique<ChunkList>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&lists, t] {
      for (std::size_t size = kMinChunk; size <= kMaxCachedChunk; size *= 2) {
        std::byte* chunk = lists[t]->New(size, lists[t].get());
        std::memset(chunk + ChunkList::kHeaderBytes, t, size - ChunkList::kHeaderBytes);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    for (std::byte* c = lists[t]->Newest(); c != nullptr; c = ChunkList::HeaderOf(c).Prev) {
      const std::size_t size = ChunkList::HeaderOf(c).Size;
      ASSERT_EQ(ChunkList::OwnerOf(c), lists[t].get());
      ASSERT_EQ(static_cast<int>(c[ChunkList::kHeaderBytes]), t);
      ASSERT_EQ(static_cast<int>(c[size - 1]), t);
    }
  }
  // Freed on another thread than its builder's, a list's chunks serve the next list.
  ReleaseCachedChunks();
  std::thread([&lists] { lists[0].reset(); }).join();
  const std::size_t kept = CachedChunkBytes();
  if (kKeepsFreedChunks) {
    EXPECT_GT(kept, 0u);
    ChunkList again;
    again.New(kMaxCachedChunk, &again);
    EXPECT_EQ(CachedChunkBytes(), kept - kMaxCachedChunk);
  }
  for (int t = 1; t < kThreads; ++t) {
    threads.emplace_back([&lists, t] { lists[t].reset(); });
  }
  for (std::thread& th : threads) th.join();
  ReleaseCachedChunks();
}

}  // namespace
}  // namespace ovpolicy::arena
