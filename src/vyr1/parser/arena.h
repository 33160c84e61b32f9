// Bump-pointer memory for the nodes of one parse.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Thread-safety: an Arena, and the allocators over it, belong to one thread at a time.
namespace ovpolicy::vyr1::parser {

/// Memory handed out in order and given back all at once, when the arena goes away. Nodes made
/// with an `ArenaAllocator` keep the arena alive, so a node may outlive the parse and its file.
class Arena {
 public:
  /// Returns `size` bytes aligned to `align` (at most alignof(std::max_align_t)).
  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > capacity_) {
      const std::size_t bytes = size > kBlock / 4 ? size : kBlock;
      blocks_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(
          (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
      current_ = reinterpret_cast<std::byte*>(blocks_.back().get());
      capacity_ = bytes;
      at = 0;
    }
    used_ = at + size;
    return current_ + at;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::byte* current_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

/// An allocator over a shared arena, for std::allocate_shared: freeing is a no-op, and every
/// allocation's control block holds the arena.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  std::shared_ptr<parser::Arena> Arena;

  explicit ArenaAllocator(std::shared_ptr<parser::Arena> a) : Arena(std::move(a)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : Arena(other.Arena) {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return static_cast<T*>(Arena->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) {}

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return Arena == other.arena;
  }
};

}  // namespace ovpolicy::vyr1::parser
