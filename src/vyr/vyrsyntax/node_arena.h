// The memory that the nodes of one parsed source are built in.
#pragma once

// Thread-safety: allocation is one thread at a time (the parser's); the handles that nodes keep
// are counted atomically, so nodes may be released from any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovpolicy::vyr::vyrsyntax {

/// Bump-allocated memory for the nodes of one parse. Nodes are built with `Make`, which places
/// the node and its shared-pointer count together in the arena; every node holds a counted
/// handle on the arena, so the memory lives until the last node of the source is gone,
/// wherever its pointers went. Freeing a node only runs its destructor; the arena's chunks are
/// returned all at once. Destruction of the nodes themselves stays as it is (iterative).
class NodeArena {
 public:
  /// An allocator for `allocate_shared` that draws from one arena and keeps it alive.
  template <class T>
  class Allocator {
   public:
    using value_type = T;

    explicit Allocator(NodeArena* arena) noexcept : arena_(arena) { arena_->Ref(); }
    Allocator(const Allocator& other) noexcept : Allocator(other.arena_) {}
    template <class U>
    Allocator(const Allocator<U>& other) noexcept : Allocator(other.arena_) {}  // NOLINT
    Allocator& operator=(const Allocator&) = delete;
    ~Allocator() { arena_->Unref(); }

    /// Memory for `n` objects, from the arena.
    T* allocate(std::size_t n) {
      return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
    }
    /// Nothing: the arena's memory is returned when the arena goes.
    void deallocate(T*, std::size_t) noexcept {}

    template <class U>
    bool operator==(const Allocator<U>& other) const noexcept {
      return arena_ == other.arena_;
    }

    /// The arena this allocator draws from.
    NodeArena* Arena() const noexcept { return arena_; }

   private:
    template <class U>
    friend class Allocator;
    NodeArena* arena_;
  };

  /// A new, empty arena held by the returned handle (an allocator of bytes).
  static Allocator<std::byte> Create() {
    auto* arena = new NodeArena();
    Allocator<std::byte> handle(arena);
    arena->Unref();  // the handle holds the only reference
    return handle;
  }

  /// Builds a `T` in the arena of `handle`, sharing ownership of the arena.
  template <class T, class... Args>
  static std::shared_ptr<T> Make(const Allocator<std::byte>& handle, Args&&... args) {
    return std::allocate_shared<T>(Allocator<T>(handle), std::forward<Args>(args)...);
  }

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  /// `bytes` of memory aligned to `align`, valid while the arena lives.
  void* Allocate(std::size_t bytes, std::size_t align);

  /// The bytes taken from the heap for the chunks so far.
  std::size_t ReservedBytes() const { return reserved_; }

 private:
  NodeArena() = default;
  ~NodeArena();

  void Ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }
  // Frees the arena; out of line, as it runs once per arena.
  [[gnu::noinline]] void Destroy() noexcept;
  // Starts a chunk that can hold at least `bytes` at `align`.
  void Grow(std::size_t bytes, std::size_t align);

  std::atomic<std::size_t> refs_{1};
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t nextChunk_ = 1024;
  std::size_t reserved_ = 0;
  std::vector<std::byte*> chunks_;
};

/// The arena handle that parsers pass around.
using ArenaHandle = NodeArena::Allocator<std::byte>;

/// An allocator for the containers inside tree nodes: it draws from the arena of the node
/// that holds the container (which keeps that arena alive, so this one counts nothing), or
/// from the heap when it has no arena (the default, for nodes built outside a parse). A copy
/// of such a container is made on the heap, so it may outlive the tree; moves (which only
/// the parser makes, while it fills its own nodes) keep the arena.
template <class T>
class ArenaAlloc {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  /// The heap allocator.
  ArenaAlloc() noexcept = default;
  /// An allocator drawing from `arena` (the heap when null).
  explicit ArenaAlloc(NodeArena* arena) noexcept : arena_(arena) {}
  template <class U>
  ArenaAlloc(const ArenaAlloc<U>& other) noexcept : arena_(other.arena_) {}  // NOLINT

  /// Memory for `n` objects.
  T* allocate(std::size_t n) {
    if (arena_ == nullptr) return std::allocator<T>().allocate(n);
    return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
  }
  /// Returns heap memory; arena memory goes with the arena.
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
  }
  /// Copies of a container go to the heap.
  ArenaAlloc select_on_container_copy_construction() const noexcept { return ArenaAlloc(); }

  template <class U>
  bool operator==(const ArenaAlloc<U>& other) const noexcept {
    return arena_ == other.arena_;
  }

 private:
  template <class U>
  friend class ArenaAlloc;
  NodeArena* arena_ = nullptr;
};

}  // namespace ovpolicy::vyr::vyrsyntax
