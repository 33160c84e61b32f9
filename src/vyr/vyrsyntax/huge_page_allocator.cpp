#include "vyr/vyrsyntax/huge_page_allocator.h"

#include <sys/mman.h>

#include <new>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Large blocks are whole huge pages, so that the last one is advised too.
std::size_t RoundedUp(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kHugeBlockMinBytes) return ::operator new(bytes);
  if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) throw std::bad_alloc();
  const std::size_t size = RoundedUp(bytes);
  // The heap hands out blocks this large as mappings of their own (or, configured to keep
  // memory, as reused heap memory): untouched pages cost nothing until written. The advice is
  // only a hint; where the kernel has no huge pages it fails and ordinary pages serve.
  void* block = ::operator new(size, std::align_val_t{kHugePageBytes});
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
  ::operator delete(block, std::align_val_t{kHugePageBytes});
}

}  // namespace ovpolicy::vyr::vyrsyntax
