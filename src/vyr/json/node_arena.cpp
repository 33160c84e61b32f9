#include "vyr/json/node_arena.h"

#include <algorithm>
#include <new>

namespace ovpolicy::vyr::json {
namespace {

// Blocks grow from a size that suits a small file to one that keeps their count low on a
// large one.
constexpr std::size_t kFirstBlock = std::size_t{2} << 10;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

}  // namespace

void* NodeArena::Take(std::size_t bytes, std::size_t align) {
  auto at = reinterpret_cast<std::uintptr_t>(next_);
  at = (at + align - 1) & ~(std::uintptr_t{align} - 1);
  if (next_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    // Each block doubles the one before, up to the largest size, and holds at least this one.
    blockSize_ = std::max(blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, 2 * blockSize_),
                          bytes + align);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize_));
    next_ = blocks_.back().get();
    end_ = next_ + blockSize_;
    at = reinterpret_cast<std::uintptr_t>(next_);
    at = (at + align - 1) & ~(std::uintptr_t{align} - 1);
  }
  next_ = reinterpret_cast<std::byte*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

void* NodeArena::Allocate(std::size_t bytes, std::size_t align) {
  void* p = Take(bytes, align);
  ++made_;
  return p;
}

void NodeArena::Free() noexcept {
  if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void NodeArena::Done() noexcept {
  const std::int64_t drop = kBuilding - made_;
  if (live_.fetch_sub(drop, std::memory_order_acq_rel) == drop) delete this;
}

}  // namespace ovpolicy::vyr::json
