#include "vyr/json/node_arena.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

namespace ovpolicy::vyr::json {
namespace {

// Chunks grow from a size that suits a small file to one that keeps their count low on a
// large one.
constexpr std::size_t kFirstChunk = std::size_t{2} << 10;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

}  // namespace

void* NodeArena::Allocate(std::size_t bytes, std::size_t align) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  at = (at + align - 1) & ~(std::uintptr_t{align} - 1);
  if (next_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    // Each chunk doubles the one before, up to the largest size; an allocation too large for
    // it gets a chunk that holds it.
    chunkSize_ = chunkSize_ == 0 ? kFirstChunk : std::min(kLargestChunk, 2 * chunkSize_);
    std::size_t size = std::max(chunkSize_, arena::ChunkList::kHeaderBytes + bytes + align);
    if (size <= arena::kHugePageBytes) size = std::bit_ceil(size);
    std::byte* chunk = chunks_.New(size, this);
    next_ = chunk + arena::ChunkList::kHeaderBytes;
    end_ = chunk + size;
    at = reinterpret_cast<std::uintptr_t>(next_);
    at = (at + align - 1) & ~(std::uintptr_t{align} - 1);
  }
  next_ = reinterpret_cast<std::byte*>(at + bytes);
  ++made_;
  return reinterpret_cast<void*>(at);
}

void NodeArena::Free() noexcept {
  if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void NodeArena::Done() noexcept {
  const std::int64_t drop = kBuilding - made_;
  if (live_.fetch_sub(drop, std::memory_order_acq_rel) == drop) delete this;
}

}  // namespace ovpolicy::vyr::json
