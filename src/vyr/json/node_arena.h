// Memory for the nodes of one parsed tree: taken from large blocks in turn, given back all at
// once when the last node is freed.
#pragma once

// Thread-safety: one thread builds (Allocate, Done); nodes may be freed from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ovpolicy::vyr::json {

/// The node memory of one tree. The thread that builds the tree takes memory with `Allocate`
/// and calls `Done` when it has made its last node; each node handed back (`Free`, from any
/// thread) counts down, and the arena deletes itself with its blocks once the builder is done
/// and every node it made has been handed back.
class NodeArena {
 public:
  /// A new arena, held by the calling builder until `Done`.
  static NodeArena* New() { return new NodeArena(); }

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  /// Returns `bytes` of memory aligned to `align` (at most alignof(std::max_align_t)); the
  /// builder only, before `Done`.
  void* Allocate(std::size_t bytes, std::size_t align);
  /// Hands back one allocation; from any thread.
  void Free() noexcept;
  /// Ends the building: from now on the arena lives only as long as its allocations.
  void Done() noexcept;

 private:
  NodeArena() = default;
  ~NodeArena() = default;

  // Allocations not handed back yet, plus kBuilding while the builder holds the arena.
  static constexpr std::int64_t kBuilding = std::int64_t{1} << 62;
  std::atomic<std::int64_t> live_{kBuilding};
  std::int64_t made_ = 0;  // allocations so far, counted by the builder alone
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t blockSize_ = 0;  // the size of the last block
};

/// A standard allocator over a NodeArena, for `std::allocate_shared` of tree nodes: the shared
/// pointer's control block keeps the arena pointer and hands the memory back through it.
template <class T>
struct NodeArenaAllocator {
  using value_type = T;

  /// Allocates from `arena`.
  explicit NodeArenaAllocator(NodeArena* arena) noexcept : Arena(arena) {}
  /// Converts from the allocator of another element type over the same arena.
  template <class U>
  NodeArenaAllocator(const NodeArenaAllocator<U>& other) noexcept : Arena(other.Arena) {}  // NOLINT: rebinding

  /// Returns room for `n` elements.
  T* allocate(std::size_t n) { return static_cast<T*>(Arena->Allocate(n * sizeof(T), alignof(T))); }
  /// Hands back room that allocate returned.
  void deallocate(T*, std::size_t) noexcept { Arena->Free(); }

  /// Allocators over one arena free each other's memory.
  template <class U>
  bool operator==(const NodeArenaAllocator<U>& other) const noexcept {
    return Arena == other.Arena;
  }

  NodeArena* Arena;
};

}  // namespace ovpolicy::vyr::json
