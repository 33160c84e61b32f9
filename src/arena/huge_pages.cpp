#include "arena/huge_pages.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace ovpolicy::arena {
namespace {

// Large blocks are whole huge pages, so that the last one is advised too.
std::size_t RoundedUp(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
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
  // Mapped directly rather than taken from the heap: many aligned heap blocks of this size
  // cost the allocator a search of its free lists each and leave pieces between them.
  void* block = MapHugePage();
  Notify(static_cast<std::ptrdiff_t>(kHugePageBytes));
  return block;
}

void FreeHugePage(void* block) noexcept {
  Notify(-static_cast<std::ptrdiff_t>(kHugePageBytes));
  munmap(block, kHugePageBytes);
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
