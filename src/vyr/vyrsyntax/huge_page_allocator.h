// An allocator for large, short-lived arrays written front to back once (token lists): big
// blocks are aligned to the huge-page size and advised to the kernel as huge-page memory, so
// filling one takes a page fault per 2 MiB instead of per 4 KiB.
#pragma once

// Thread-safety: stateless; safe from any thread.

#include <cstddef>
#include <new>

namespace ovpolicy::vyr::vyrsyntax {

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

}  // namespace ovpolicy::vyr::vyrsyntax
