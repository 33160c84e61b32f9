// The memory that the nodes of one parsed source are built in.
#pragma once

// Thread-safety: building is one thread at a time (the parser's); a finished arena is only
// read, and its owner is an ordinary shared pointer, so trees may be shared and released from
// any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

#include "arena/arena.h"
#include "arena/chunk_growth.h"
#include "vyr/vyrsyntax/position_table.h"

namespace ovpolicy::vyr::vyrsyntax {

class Node;

/// Returns `v` as it is; the overloads for node pointers (defined in node.h) return a pointer
/// that shares the owner of the tree the node lives in.
template <class T>
const T& OwningCopy(const T& v) {
  return v;
}
/// A pointer to the same node that keeps its tree alive.
template <class T>
requires std::is_base_of_v<Node, std::remove_const_t<T>> std::shared_ptr<T> OwningCopy(
    const std::shared_ptr<T>& p);
/// The same pair, its node pointer keeping its tree alive.
template <class K, class T>
requires std::is_base_of_v<Node, std::remove_const_t<T>> std::pair<K, std::shared_ptr<T>>
OwningCopy(const std::pair<K, std::shared_ptr<T>>& p);

/// Bump-allocated memory for the nodes of one parse, held by one shared owner
/// (`std::shared_ptr<NodeArena>`). Nodes built with `Make` carry no count of their own: links
/// between them inside the tree are plain pointers, and a pointer handed out of the tree
/// shares the arena's owner (see `SharedNode`), so a tree lives until the last pointer into it
/// is gone. The arena then runs every node's destructor in one loop, without recursion, and
/// returns its chunks all at once.
class NodeArena {
 public:
  /// The size of the chunk an arena begins when nothing is known of its tree: the arena's
  /// members and, in the room after them, its first nodes.
  static constexpr std::size_t kOwnChunk = std::size_t{2} << 10;

  /// A new, empty arena and its owner. The arena begins a chunk of its own (see
  /// arena::AllocateChunk), whose room after it is its first chunk of nodes: for the tree of a
  /// small source of `sourceBytes` (see ExpectSource), sized to about what that tree takes,
  /// else kOwnChunk.
  static std::shared_ptr<NodeArena> Create(std::size_t sourceBytes = 0);

  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena();

  /// Builds a node of type `T` in the arena; the arena destroys it when it goes. Ranges among
  /// the arguments are packed with `Positions` first (building is one thread at a time).
  template <class T, class... Args>
  T* Make(Args&&... args) {
    static_assert(std::is_base_of_v<Node, T>, "only tree nodes are built in an arena");
    // Small enough for the first chunk, so that a node always lands in the current one.
    static_assert(sizeof(T) + alignof(T) <= 512, "a node fits any chunk");
    constexpr bool kDestroy = !requires { requires T::kNothingToDestroy; };
    // The node's record for destruction is taken with it, in its chunk, before the node is
    // built (which may take more memory from the arena).
    std::uint32_t* record = nullptr;
    void* mem = kDestroy ? TakeNode(sizeof(T), alignof(T), record)
                         : Take(nodeMemory_, sizeof(T), alignof(T));
    const std::uint8_t shift = nodeMemory_.Shift;
    T* node = ::new (mem) T(PackRange(std::forward<Args>(args))...);
    node->chunkShift_ = shift;
    if constexpr (!kDestroy) {
    } else if constexpr (requires(const T& n) { n.NeedsDestruction(); }) {
      // A node that holds nothing to release as it was built gives its record back; its
      // destructor would have done nothing.
      if (node->NeedsDestruction()) {
        *record = OffsetInChunk(node, shift);
      } else {
        DropRecord(record);
      }
    } else {
      *record = OffsetInChunk(node, shift);
    }
    ++nodes_;
    return node;
  }

  /// Sizes the chunks to come for the tree of a source of `bytes`, before anything is built: a
  /// large source starts at once with chunks of a huge page, whose memory is faulted in once
  /// per 2 MiB instead of on every 4 KiB page of the smaller chunks it would otherwise begin
  /// with; a small one keeps its lists among its nodes, so that its tree fills one run of
  /// chunks rather than leaving two half empty.
  void ExpectSource(std::size_t bytes);

  /// Has the arena call `fn(p, n)` when it goes, after its nodes and before its memory: the
  /// release of what a list in its memory holds.
  void AtRelease(void (*fn)(void*, std::size_t) noexcept, void* p, std::size_t n);

  /// `bytes` of memory aligned to `align`, valid while the arena lives.
  void* Allocate(std::size_t bytes, std::size_t align) { return Take(nodeMemory_, bytes, align); }

  /// The arena as a memory resource, for the lists in nodes that take one (the steps of a
  /// traversal); what it hands out goes with the arena, giving memory back does nothing. Its
  /// memory comes from chunks of its own, so that the nodes stay close together for walks.
  std::pmr::memory_resource* Memory() noexcept { return &memory_; }
  /// Reports whether `mem` is this arena's memory resource.
  bool Holds(const std::pmr::memory_resource* mem) const noexcept { return mem == &memory_; }

  /// The arena whose chunk, aligned to 2^`shift` bytes, holds `p` (a node's address and the
  /// shift the arena gave it).
  static const NodeArena* OfChunk(const void* p, unsigned shift) {
    const std::uintptr_t chunk =
        reinterpret_cast<std::uintptr_t>(p) & ~((std::uintptr_t{1} << shift) - 1);
    return static_cast<const NodeArena*>(
        arena::ChunkList::OwnerOf(reinterpret_cast<const void*>(chunk)));
  }

  /// The table that the ranges kept by this arena's nodes are packed with.
  const PositionTable& Positions() const { return positions_; }
  /// The same, for the parser that packs the ranges of the nodes it builds.
  PositionTable& MutablePositions() { return positions_; }

  /// The arena's owner, or null once the last owner is gone (while the tree is destroyed).
  std::shared_ptr<const void> Owner() const { return self_.lock(); }

  /// The bytes taken for the chunks so far.
  std::size_t ReservedBytes() const { return chunks_.ReservedBytes(); }
  /// The number of nodes built in the arena.
  std::size_t NodeCount() const { return nodes_; }

 private:
  // An arena at the start of its own chunk of `ownChunk` bytes; the bytes after its members
  // are left as they are.
  explicit NodeArena(std::size_t ownChunk) : ownChunk_(ownChunk), nodeMemory_(ownChunk) {}
  // Destroys an arena made by Create, whose own chunk goes with its owner's count (see
  // OwnerAlloc).
  struct Deleter {
    void operator()(NodeArena* arena) const noexcept { arena->~NodeArena(); }
  };
  // The allocator of the count of an arena's owner: the count lives in the arena's
  // ownerBlock_, so that making an owner allocates nothing, and giving it back (after the
  // arena is destroyed and the last weak pointer gone) gives back the arena's own chunk.
  template <class T>
  struct OwnerAlloc {
    using value_type = T;
    OwnerAlloc(NodeArena* arena, std::size_t ownChunk) noexcept
        : Arena(arena), OwnChunk(ownChunk) {}
    template <class U>
    OwnerAlloc(const OwnerAlloc<U>& other) noexcept  // NOLINT
        : Arena(other.Arena), OwnChunk(other.OwnChunk) {}
    T* allocate(std::size_t n) {
      static_assert(alignof(T) <= alignof(std::max_align_t));
      if (n * sizeof(T) > sizeof(Arena->ownerBlock_)) OwnerBlockTooSmall();
      return reinterpret_cast<T*>(Arena->ownerBlock_);
    }
    void deallocate(T*, std::size_t) noexcept { FreeOwnChunk(Arena, OwnChunk); }
    template <class U>
    bool operator==(const OwnerAlloc<U>& other) const noexcept {
      return Arena == other.Arena;
    }
    NodeArena* Arena;
    std::size_t OwnChunk;
  };
  // Aborts: the count of an owner does not fit ownerBlock_.
  [[noreturn]] static void OwnerBlockTooSmall();
  // Gives back the own chunk, of `bytes`, that `arena` (destroyed) began.
  static void FreeOwnChunk(NodeArena* arena, std::size_t bytes) noexcept;
  // A node constructor's argument as the node keeps it: a range packed, the rest as it is.
  template <class A>
  decltype(auto) PackRange(A&& a) {
    if constexpr (std::is_same_v<std::remove_cvref_t<A>, vyr::Range>) {
      return positions_.Pack(a);
    } else {
      return std::forward<A>(a);
    }
  }
  // The offset of `node` from the start of its chunk, aligned to 2^`shift` bytes.
  static std::uint32_t OffsetInChunk(const Node* node, unsigned shift) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node) &
                                      ((std::uintptr_t{1} << shift) - 1));
  }
  // `bytes` at `align` for a node, and below the chunk's end a record for its destruction
  // (zero, which marks no node, until the node is built).
  void* TakeNode(std::size_t bytes, std::size_t align, std::uint32_t*& record) {
    Region& region = nodeMemory_;
    std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(region.Next) + align - 1) & ~(align - 1);
    if (region.Next == nullptr ||
        p + bytes + sizeof(std::uint32_t) > reinterpret_cast<std::uintptr_t>(region.End)) {
      Grow(region, bytes + sizeof(std::uint32_t), align);
      p = (reinterpret_cast<std::uintptr_t>(region.Next) + align - 1) & ~(align - 1);
    }
    region.Next = reinterpret_cast<std::byte*>(p + bytes);
    region.End -= sizeof(std::uint32_t);
    record = reinterpret_cast<std::uint32_t*>(region.End);
    *record = 0;
    return reinterpret_cast<void*>(p);
  }
  // Gives back `record`, still zero, which TakeNode took: its room when it is the last record
  // of the current chunk, else it stays zero (no node).
  void DropRecord(std::uint32_t* record) noexcept {
    if (reinterpret_cast<std::byte*>(record) == nodeMemory_.End) {
      nodeMemory_.End += sizeof(std::uint32_t);
    }
  }
  // A run of chunks that memory is bumped from. Each chunk is aligned to its size, a power of
  // two, and begins with the arena's address, so that a node finds its arena from its own
  // address and the shift of its chunk. A chunk of nodes keeps, down from its end, the offset
  // of every node to destroy: `end` is where that list and the free room meet.
  struct Region {
    // A region whose first chunk is `first` bytes.
    explicit Region(std::size_t first) noexcept : Growth(first) {}
    std::byte* Chunk = nullptr;  // the current one, null before the first
    std::byte* Next = nullptr;
    std::byte* End = nullptr;
    arena::ChunkGrowth Growth;  // the sizes of its chunks
    std::uint8_t Shift = 0;     // of the current chunk
    bool OwnFirst = false;      // its first chunk was the arena's own
  };
  // `bytes` at `align` from `region`: inline from the current chunk, else from a new one.
  void* Take(Region& region, std::size_t bytes, std::size_t align) {
    const auto next = reinterpret_cast<std::uintptr_t>(region.Next);
    const std::uintptr_t p = (next + align - 1) & ~(align - 1);
    if (region.Next == nullptr || p + bytes > reinterpret_cast<std::uintptr_t>(region.End)) {
      return TakeFromNewChunk(region, bytes, align);
    }
    region.Next = reinterpret_cast<std::byte*>(p + bytes);
    return reinterpret_cast<void*>(p);
  }
  // Take when the current chunk of `region` is full (or there is none yet).
  void* TakeFromNewChunk(Region& region, std::size_t bytes, std::size_t align);
  // Starts a chunk of `region` that can hold at least `bytes` at `align`.
  void Grow(Region& region, std::size_t bytes, std::size_t align);

  // Runs the destructors of the nodes recorded in `chunk` of `size` bytes, whose records
  // begin at `records`: the newest first.
  static void DestroyNodes(std::byte* chunk, std::size_t size, const std::byte* records);

  // One region of the arena seen as a memory resource.
  class Resource final : public std::pmr::memory_resource {
   public:
    Resource(NodeArena* arena, Region NodeArena::*region) noexcept
        : arena_(arena), region_(region) {}
    // Draws from `region` from now on.
    void Use(Region NodeArena::*region) noexcept { region_ = region; }

   private:
    void* do_allocate(std::size_t bytes, std::size_t align) override {
      return arena_->Take(arena_->*region_, bytes, align);
    }
    void do_deallocate(void*, std::size_t, std::size_t) noexcept override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }
    NodeArena* arena_;
    Region NodeArena::*region_;
  };

  // The arena begins a chunk of its own (see Create), which is its first chunk of nodes: the
  // header below is that chunk's, and the room after the arena's members holds nodes, so that
  // a small parse takes little memory beyond the arena's own allocation. The lists of a small
  // source go among its nodes (see ExpectSource), so the lists' first chunk is one of the
  // chunk cache's.
  // First, so that it lies at the start of the chunk (checked when an arena is made).
  std::byte header_[arena::ChunkList::kHeaderBytes];
  // Where the count of the arena's owner is kept (see OwnerAlloc).
  alignas(std::max_align_t) std::byte ownerBlock_[64];
  std::weak_ptr<NodeArena> self_;
  std::size_t ownChunk_;     // the size of the arena's own chunk
  Region nodeMemory_;        // the nodes and the lists kept beside them
  Region lists_{kOwnChunk};  // the lists of Memory()
  std::size_t nodes_ = 0;
  // The releases AtRelease asked for, newest first, in the arena's memory.
  struct Release {
    void (*Fn)(void*, std::size_t) noexcept;
    void* P;
    std::size_t N;
    const Release* Next;
  };
  const Release* releases_ = nullptr;
  arena::ChunkList chunks_;  // all but the first chunks, given back after the nodes are destroyed
  Resource memory_{this, &NodeArena::lists_};
  Resource nodeResource_{this, &NodeArena::nodeMemory_};
  PositionTable positions_{&nodeResource_};  // its line index among the nodes
};

/// The owner of an arena that parsers pass around.
using ArenaHandle = std::shared_ptr<NodeArena>;

}  // namespace ovpolicy::vyr::vyrsyntax
