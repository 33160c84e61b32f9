#include "arena/huge_pages.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ovpolicy::arena {
namespace {

TEST(HugePageAllocator, LargeBlocksAreAlignedAndUsableToTheEnd) {
  for (std::size_t bytes :
       {kHugeBlockMinBytes, kHugeBlockMinBytes + 1, 3 * kHugePageBytes + 12345}) {
    auto* block = static_cast<unsigned char*>(AllocateLargeBlock(bytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes, 0u) << bytes;
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    FreeLargeBlock(block, bytes);
  }
  void* small = AllocateLargeBlock(100);
  std::memset(small, 1, 100);
  FreeLargeBlock(small, 100);
}

// Freed pages are kept and handed out again; released, they go back to the system.
TEST(HugePageAllocator, FreedPagesAreReusedUntilReleased) {
  ReleaseCachedHugePages();
  void* first = AllocateHugePage();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % kHugePageBytes, 0u);
  std::memset(first, 7, kHugePageBytes);
  FreeHugePage(first);
  void* again = AllocateHugePage();
  EXPECT_EQ(again, first);
  FreeHugePage(again);
  ReleaseCachedHugePages();
  void* fresh = AllocateHugePage();
  static_cast<unsigned char*>(fresh)[kHugePageBytes - 1] = 1;
  FreeHugePage(fresh);
}

// Only as many freed pages as the cache may hold are kept: with room for one, the page freed
// second goes back to the system and the first is handed out again.
TEST(HugePageAllocator, CacheKeepsPagesUpToItsLimit) {
  ReleaseCachedHugePages();
  SetHugePageCacheBytes(kHugePageBytes + kHugePageBytes / 2);  // rounds down to one page
  void* a = AllocateHugePage();
  void* b = AllocateHugePage();
  FreeHugePage(a);
  FreeHugePage(b);
  void* reused = AllocateHugePage();
  EXPECT_EQ(reused, a);
  FreeHugePage(reused);
  // Lowering the limit gives back what is kept beyond it; raising it keeps more.
  SetHugePageCacheBytes(0);
  SetHugePageCacheBytes(4 * kHugePageBytes);
  void* c = AllocateHugePage();
  void* d = AllocateHugePage();
  FreeHugePage(c);
  FreeHugePage(d);
  EXPECT_EQ(AllocateHugePage(), d);
  EXPECT_EQ(AllocateHugePage(), c);
  FreeHugePage(c);
  FreeHugePage(d);
  SetHugePageCacheBytes(std::size_t{64} << 20);
  ReleaseCachedHugePages();
}

// The VmFlags line of the mapping around `addr` in /proc/self/smaps, or "" when there is none.
std::string VmFlagsAt(const void* addr) {
  std::ifstream smaps("/proc/self/smaps");
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    // A mapping's header line begins "lo-hi perms"; field lines begin "Name:".
    const bool header = line.find(':') > line.find(' ');
    if (header && std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2) {
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// Advice covers the whole huge pages inside a buffer and nothing around them.
TEST(HugePageAllocator, AdviceCoversTheWholePagesInsideABuffer) {
  const std::size_t bytes = 5 * kHugePageBytes;
  std::vector<char> buffer(bytes + 1);
  char* data = buffer.data();
  AdviseHugePages(data + 1, bytes - 1);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + 1 + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::string inner = VmFlagsAt(reinterpret_cast<void*>(first));
  if (inner.empty()) GTEST_SKIP() << "no VmFlags in /proc/self/smaps";
  EXPECT_NE(inner.find(" hg"), std::string::npos) << inner;
  if (first - start > 4096) {
    EXPECT_EQ(VmFlagsAt(data).find(" hg"), std::string::npos);
  }
  AdviseHugePages(data, 100);  // no whole page inside: nothing to advise
  std::memset(data, 3, buffer.size());
  EXPECT_EQ(data[bytes], 3);
}

// The hook sees every page handed out and freed.
std::ptrdiff_t gHookedBytes = 0;

TEST(HugePageAllocator, HookCountsPages) {
  gHookedBytes = 0;
  SetHugePageHook([](std::ptrdiff_t bytes) { gHookedBytes += bytes; });
  void* a = AllocateHugePage();
  void* b = AllocateHugePage();
  EXPECT_EQ(gHookedBytes, static_cast<std::ptrdiff_t>(2 * kHugePageBytes));
  void* large = AllocateLargeBlock(3 * kHugePageBytes);  // heap memory, counted by the heap
  EXPECT_EQ(gHookedBytes, static_cast<std::ptrdiff_t>(2 * kHugePageBytes));
  FreeLargeBlock(large, 3 * kHugePageBytes);
  FreeHugePage(a);
  FreeHugePage(b);
  SetHugePageHook(nullptr);
  EXPECT_EQ(gHookedBytes, 0);
}

// A list that grows from heap blocks into huge-page blocks (and is copied back into a small
// one) keeps every element.
TEST(HugePageAllocator, ListsKeepTheirElementsAcrossBlockKinds) {
  struct Element {
    std::uint32_t Offset;
    std::int32_t Line;
    std::int64_t Rest;
  };
  constexpr std::size_t kCount = 3 * kHugeBlockMinBytes / sizeof(Element);
  std::vector<Element, HugePageAllocator<Element>> elements;
  for (std::size_t i = 0; i < kCount; ++i) {
    elements.push_back(
        Element{static_cast<std::uint32_t>(i), static_cast<std::int32_t>(i / 80), 1});
  }
  ASSERT_EQ(elements.size(), kCount);
  std::vector<Element, HugePageAllocator<Element>> copy(elements.begin(), elements.begin() + 10);
  elements.resize(kCount / 2);
  elements.shrink_to_fit();
  for (std::size_t i = 0; i < elements.size(); i += 997) {
    ASSERT_EQ(elements[i].Offset, i);
    ASSERT_EQ(elements[i].Line, static_cast<std::int32_t>(i / 80));
  }
  EXPECT_EQ(copy[9].Offset, 9u);
}

// A list is given room for all it may hold up to the limit, past it the guess.
TEST(HugePageAllocator, ReserveUpToTakesTheWholeBoundOrTheGuess) {
  struct Case {
    std::size_t most;
    std::size_t guess;
    std::size_t room;
  };
  const Case cases[] = {
      {10, 4, 10},
      {std::size_t{3} << 20, 16, std::size_t{3} << 20},
      {(std::size_t{64} << 20) + 1, 1000, 1000},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> list;
    ReserveUpTo(list, c.most, c.guess);
    EXPECT_EQ(list.capacity(), c.room) << c.most;
    list.push_back(7);
    EXPECT_EQ(list.back(), 7u);
  }
}

// Copies of small and large texts read as the texts.
TEST(HugePageAllocator, CopyTextKeepsEveryByte) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{100}, 2 * kHugePageBytes + 3}) {
    std::string text(bytes, 'x');
    for (std::size_t i = 0; i < bytes; i += 4093) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(CopyText(text), text) << bytes;
  }
}

}  // namespace
}  // namespace ovpolicy::arena
