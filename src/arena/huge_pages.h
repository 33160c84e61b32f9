// Huge-page memory for large arrays written front to back once (token lists) and for the
// chunks of node arenas: blocks are aligned to the huge-page size and advised to the kernel as
// huge-page memory, so filling one takes a page fault per 2 MiB instead of per 4 KiB.
#pragma once

// Thread-safety: safe from any thread (the cache of freed blocks is locked).

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::arena {

/// The size of a huge page on the platforms we run on, and the alignment of large blocks.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

/// Blocks of at least this many bytes are huge-page blocks; smaller ones come from the heap.
inline constexpr std::size_t kHugeBlockMinBytes = kHugePageBytes;

/// Returns `bytes` of memory, aligned to kHugePageBytes and advised as huge-page memory (where
/// the kernel offers it; else ordinary pages) when `bytes` is at least kHugeBlockMinBytes, else
/// plain heap memory. Throws std::bad_alloc when there is no memory.
void* AllocateLargeBlock(std::size_t bytes);

/// Frees a block that AllocateLargeBlock returned for the same `bytes`.
void FreeLargeBlock(void* block, std::size_t bytes) noexcept;

/// Advises the whole huge pages inside [`block`, `block` + `bytes`) as huge-page memory, so
/// that writing a large buffer made elsewhere (a string's) faults once per 2 MiB there. Only a
/// hint: where the kernel has no huge pages nothing changes.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

/// Returns one huge page of memory (kHugePageBytes, aligned to it, advised as huge-page
/// memory), mapped on its own rather than taken from the heap; the pages freed last are kept
/// for reuse, up to 64 MiB unless SetHugePageCacheBytes says otherwise. For the chunks of
/// arenas, which take many of them. Throws std::bad_alloc when there is no memory.
void* AllocateHugePage();

/// Frees a page that AllocateHugePage returned.
void FreeHugePage(void* page) noexcept;

/// Gives the kept freed pages back to the system, as malloc_trim does for the heap.
void ReleaseCachedHugePages() noexcept;

/// Sets how many bytes of freed pages are kept for reuse (whole pages, rounded down), giving
/// back at once what is kept beyond it: as M_TRIM_THRESHOLD does for the heap, more for a
/// process that reads many large files, none for one that wants memory back at once. Throws
/// std::bad_alloc when there is no memory to note that many pages.
void SetHugePageCacheBytes(std::size_t bytes);

/// Called with kHugePageBytes for every page AllocateHugePage hands out and with minus that
/// for every page freed, so that a memory measurement can count what the heap does not.
using HugePageHook = void (*)(std::ptrdiff_t bytes);

/// Installs `hook` (null removes it). Meant for measurements: set it while no other thread
/// allocates.
void SetHugePageHook(HugePageHook hook);

/// Tells the hook of `bytes` that another allocator of tree memory mapped outside the heap
/// (negative when unmapped), so that the measurement counts them too.
void NoteMappedBytes(std::ptrdiff_t bytes);

/// A standard allocator over AllocateLargeBlock, for vectors that may grow large.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() noexcept = default;
  /// Converts from the allocator of another element type (all are alike).
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: allocator rebinding

  /// Returns room for `n` elements.
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
  }
  /// Frees room for `n` elements that allocate(n) returned.
  void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }

  /// All of these allocators free each other's memory.
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

/// Makes room in `list` for `most` elements up front, so that a list written front to back is
/// never moved: only the pages the elements land on are ever backed by memory, the rest of the
/// room is address space. Where `most` is past what is worth reserving that way (64 Mi
/// elements) or the address space is short, the room is `guess` elements and the list grows.
template <class T>
void ReserveUpTo(std::vector<T, HugePageAllocator<T>>& list, std::size_t most, std::size_t guess) {
  constexpr std::size_t kMostUpTo = std::size_t{64} << 20;
  if (most <= kMostUpTo) {
    try {
      list.reserve(most);
      return;
    } catch (const std::bad_alloc&) {
      // Address space is short: reserve the guess below.
    }
  }
  list.reserve(guess);
}

/// A copy of `text`; a large one is written into huge pages where the kernel offers them, with
/// far fewer page faults when the heap hands out fresh memory for it.
std::string CopyText(std::string_view text);

}  // namespace ovpolicy::arena
