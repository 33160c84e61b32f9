#include "arena/chunk_growth.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "arena/chunk_cache.h"
#include "arena/huge_pages.h"

namespace ovpolicy::arena {

std::size_t ChunkGrowth::Next(std::size_t bytes) noexcept {
  std::size_t size = next_;
  if (reserved_ > 0 && reserved_ < expected_) {
    size = std::clamp(std::bit_floor(expected_ - reserved_), kMinCachedChunk, kHugePageBytes);
  } else if (expected_ > 0 && reserved_ >= expected_) {
    // Past the expectation by little, as a tree a little larger than its estimate is.
    size = std::clamp(std::bit_floor(reserved_ / 8), kMinCachedChunk, kHugePageBytes);
  }
  size = std::bit_ceil(std::max(size, bytes));
  next_ = std::min(next_ * 2, kHugePageBytes);
  reserved_ += size;
  return size;
}

}  // namespace ovpolicy::arena
