#include "arena/huge_pages.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "sync/mutex.h"
#include "sync/thread_annotations.h"

namespace ovpolicy::arena {
namespace {

// Large blocks are whole huge pages, so that the last one is advised too.
std::size_t RoundedUp(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Freed huge pages are kept for the next parse, up to a limit (64 MiB unless set): a process
// that reads many large files reuses pages it has already faulted in, and a process that read
// one gives back all but these.
constexpr std::size_t kDefaultCachedBlocks = 32;

struct BlockCache {
  sync::Mutex mu;
  std::vector<void*> blocks OV_GUARDED_BY(mu);
  std::size_t limit OV_GUARDED_BY(mu) = kDefaultCachedBlocks;
};

// Never destroyed, so that trees freed while the process exits may still return blocks.
BlockCache& Cache() {
  static BlockCache* cache = [] {
    auto* c = new BlockCache;
    sync::MutexLock lock(c->mu);
    c->blocks.reserve(c->limit);
    return c;
  }();
  return *cache;
}

std::atomic<HugePageHook> gHook{nullptr};

void Notify(std::ptrdiff_t bytes) {
  if (HugePageHook hook = gHook.load(std::memory_order_relaxed)) hook(bytes);
}

// A fresh mapping of one huge page, aligned to its size and advised as huge-page memory: the
// mapping is made twice as long and trimmed at both ends.
void* MapHugePage() {
  constexpr std::size_t size = kHugePageBytes;
  constexpr std::size_t span = 2 * size;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + size;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: where the kernel has no huge pages it fails and ordinary pages serve.
  (void)madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kHugeBlockMinBytes) return ::operator new(bytes);
  if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) throw std::bad_alloc();
  const std::size_t size = RoundedUp(bytes);
  // The heap hands out blocks this large as mappings of their own (or, configured to keep
  // memory, as reused heap memory): untouched pages cost nothing until written. The advice is
  // only a hint; where the kernel has no huge pages it fails and ordinary pages serve.
  void* block = ::operator new (size, std::align_val_t{kHugePageBytes});
#ifdef MADV_HUGEPAGE
  (void)madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLargeBlock(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugeBlockMinBytes) {
    ::operator delete(block);
    return;
  }
  ::operator delete (block, std::align_val_t{kHugePageBytes});
}

void AdviseHugePages(void* block, std::size_t bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (last <= first) return;
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void* AllocateHugePage() {
  void* block = nullptr;
  {
    BlockCache& cache = Cache();
    sync::MutexLock lock(cache.mu);
    if (!cache.blocks.empty()) {
      block = cache.blocks.back();
      cache.blocks.pop_back();
    }
  }
  // Mapped directly rather than taken from the heap: many aligned heap blocks of this size
  // cost the allocator a search of its free lists each and leave pieces between them.
  if (block == nullptr) block = MapHugePage();
  Notify(static_cast<std::ptrdiff_t>(kHugePageBytes));
  return block;
}

void FreeHugePage(void* block) noexcept {
  Notify(-static_cast<std::ptrdiff_t>(kHugePageBytes));
  {
    BlockCache& cache = Cache();
    sync::MutexLock lock(cache.mu);
    if (cache.blocks.size() < cache.limit) {
      // Room was reserved up to the limit, so keeping a page never allocates.
      cache.blocks.push_back(block);
      return;
    }
  }
  munmap(block, kHugePageBytes);
}

void ReleaseCachedHugePages() noexcept {
  BlockCache& cache = Cache();
  sync::MutexLock lock(cache.mu);
  for (void* block : cache.blocks) munmap(block, kHugePageBytes);
  cache.blocks.clear();
}

void SetHugePageCacheBytes(std::size_t bytes) {
  BlockCache& cache = Cache();
  sync::MutexLock lock(cache.mu);
  cache.limit = bytes / kHugePageBytes;
  while (cache.blocks.size() > cache.limit) {
    munmap(cache.blocks.back(), kHugePageBytes);
    cache.blocks.pop_back();
  }
  cache.blocks.reserve(cache.limit);
}

std::string CopyText(std::string_view text) {
  std::string copy;
  if (text.size() >= 2 * kHugePageBytes) {
    copy.reserve(text.size());
    AdviseHugePages(copy.data(), text.size());
  }
  copy.assign(text);
  return copy;
}

void SetHugePageHook(HugePageHook hook) { gHook.store(hook, std::memory_order_relaxed); }

void NoteMappedBytes(std::ptrdiff_t bytes) { Notify(bytes); }

}  // namespace ovpolicy::arena
