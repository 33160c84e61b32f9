// Memory for the nodes of one parsed tree: taken from large blocks in turn, given back all at
// once when the last node is freed.
#pragma once

// Thread-safety: one thread builds (Allocate, Done); nodes may be freed from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
  /// Returns room for `bytes` bytes of text (aligned to `align`) that lives as long as the arena:
  /// not an allocation that is handed back, since only the arena's nodes point at it; the builder
  /// only, before `Done`.
  char* AllocateText(std::size_t bytes, std::size_t align) {
    return static_cast<char*>(Take(bytes, align));
  }
  /// Hands back one allocation; from any thread.
  void Free() noexcept;
  /// Ends the building: from now on the arena lives only as long as its allocations.
  void Done() noexcept;

 private:
  NodeArena() = default;
  ~NodeArena() = default;
  // `bytes` at `align` from the current block, or from a new one.
  void* Take(std::size_t bytes, std::size_t align);

  // Allocations not handed back yet, plus kBuilding while the builder holds the arena.
  static constexpr std::int64_t kBuilding = std::int64_t{1} << 62;
  std::atomic<std::int64_t> live_{kBuilding};
  std::int64_t made_ = 0;  // allocations so far, counted by the builder alone
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t blockSize_ = 0;  // the size of the last block
};

/// A standard allocator over a NodeArena, for `std::allocate_shared` of tree nodes and for the
/// lists they hold: the shared pointer's control block (or the list) keeps the arena pointer and
/// hands the memory back through it. Without an arena it takes memory from the heap, for trees
/// built by hand, and so does a copy of a list (copies are made after the building is done).
template <class T>
struct NodeArenaAllocator {
  using value_type = T;

  /// Allocates from the heap.
  NodeArenaAllocator() noexcept = default;
  /// Allocates from `arena` (the heap when null).
  explicit NodeArenaAllocator(NodeArena* arena) noexcept : Arena(arena) {}
  /// Converts from the allocator of another element type over the same arena.
  template <class U>
  NodeArenaAllocator(const NodeArenaAllocator<U>& other) noexcept
      : Arena(other.Arena) {}  // NOLINT: rebinding

  /// Returns room for `n` elements.
  T* allocate(std::size_t n) {
    if (Arena == nullptr) return std::allocator<T>().allocate(n);
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(Arena->Allocate(n * sizeof(T), alignof(T)));
  }
  /// Hands back room that allocate(n) returned.
  void deallocate(T* p, std::size_t n) noexcept {
    if (Arena == nullptr) return std::allocator<T>().deallocate(p, n);
    Arena->Free();
  }
  /// A copied list takes its memory from the heap.
  NodeArenaAllocator select_on_container_copy_construction() const noexcept {
    return NodeArenaAllocator();
  }

  /// Allocators over one arena (or both over the heap) free each other's memory.
  template <class U>
  bool operator==(const NodeArenaAllocator<U>& other) const noexcept {
    return Arena == other.Arena;
  }

  NodeArena* Arena = nullptr;
};

/// The list type of tree nodes: in the tree's arena when parsed, on the heap when built by hand.
template <class T>
using NodeList = std::vector<T, NodeArenaAllocator<T>>;

}  // namespace ovpolicy::vyr::json
