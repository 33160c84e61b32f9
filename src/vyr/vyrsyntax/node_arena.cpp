#include "vyr/vyrsyntax/node_arena.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "errors/fatal.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

namespace {

using arena::ChunkList;

// Chunks grow (see arena::ChunkGrowth) up to one huge page: a small parse takes little
// memory, a large one few chunks, each filled with one page fault instead of 512.
constexpr std::size_t kMaxChunk = arena::kHugePageBytes;

// Every chunk's header (see arena::ChunkList) names the arena, where a node's address, cut to
// its chunk's alignment, finds it; its mark is where its records of nodes to destroy begin (its
// end when it has none, or while it is the current chunk of nodes, whose records begin at the
// region's end).
constexpr std::size_t kChunkHeader = ChunkList::kHeaderBytes;

// Where the nodes in an arena's own chunk begin: after its members, aligned for any type.
constexpr std::size_t kOwnRoom = (sizeof(NodeArena) + alignof(std::max_align_t) - 1) /
                                 alignof(std::max_align_t) * alignof(std::max_align_t);

// Up to this size the whole tree of a source fits a few small chunks, and where its lists lie
// does not matter to walks.
constexpr std::size_t kSmallSource = std::size_t{16} << 10;

// What the tree of a small source takes, nodes, lists, line index and records of nodes to
// destroy, per source byte: about 9.8 on generated policy files of a kilobyte, 11 on denser
// ones. Its chunks are sized to hold that much, not a doubling run whose last chunk is left
// half empty; a tree past its estimate takes small chunks after it.
constexpr std::size_t kSmallTreeBytesPerByte = 10;

// The bytes the tree of a source of `bytes` is expected to take, or 0 when it is not small.
std::size_t SmallTreeBytes(std::size_t bytes) {
  return bytes <= kSmallSource ? bytes * kSmallTreeBytesPerByte : 0;
}

// The own chunk of an arena whose tree is expected to take `tree` bytes (0: unknown): the
// power of two that holds it where that leaves at most a quarter of it unused, else the one
// below, whose remainder the next chunks take; a whole tree in one chunk costs one chunk, not
// several, and its memory is faulted in together.
std::size_t OwnChunkFor(std::size_t tree) {
  if (tree <= NodeArena::kOwnChunk) return NodeArena::kOwnChunk;
  const std::size_t up = std::bit_ceil(tree);
  return up - tree <= tree / 4 ? up : std::bit_floor(tree);
}

}  // namespace

void NodeArena::OwnerBlockTooSmall() { errors::Fatal("an arena's owner does not fit its block"); }

void NodeArena::FreeOwnChunk(NodeArena* arena, std::size_t bytes) noexcept {
  arena::FreeChunk(arena, bytes);
}

std::shared_ptr<NodeArena> NodeArena::Create(std::size_t sourceBytes) {
  // The arena's own chunk leaves room for more than the largest node and its record.
  static_assert(kOwnRoom + 1024 <= kOwnChunk);
  const std::size_t own = OwnChunkFor(SmallTreeBytes(sourceBytes));
  void* memory = arena::AllocateChunk(own);
  // Made in place, so that the room after its members keeps the bytes it has.
  NodeArena* made = ::new (memory) NodeArena(own);
  std::shared_ptr<NodeArena> arena(made, Deleter{}, OwnerAlloc<NodeArena>(made, own));
  // The header of the arena's own chunk must be where a node's address, cut to the chunk's
  // alignment, looks for it.
  if (static_cast<void*>(arena->header_) != static_cast<void*>(arena.get())) {
    errors::Fatal("an arena's header is not at its start");
  }
  arena->self_ = arena;
  return arena;
}

NodeArena::~NodeArena() {
  // Newest first, so that a node goes before the nodes it was built from. No node destroys
  // another, so this needs no recursion however high the tree is; the memory goes after,
  // with the list of chunks.
  if (nodeMemory_.Chunk != nullptr) ChunkList::SetMark(nodeMemory_.Chunk, nodeMemory_.End);
  for (std::byte* chunk = chunks_.Newest(); chunk != nullptr;) {
    const ChunkList::Header header = ChunkList::HeaderOf(chunk);
    DestroyNodes(chunk, header.Size, header.Mark);
    chunk = header.Prev;
  }
  if (nodeMemory_.OwnFirst) {
    std::byte* first = header_;
    DestroyNodes(first, ownChunk_, ChunkList::HeaderOf(first).Mark);
  }
  for (const Release* r = releases_; r != nullptr; r = r->Next) r->Fn(r->P, r->N);
}

void NodeArena::AtRelease(void (*fn)(void*, std::size_t) noexcept, void* p, std::size_t n) {
  releases_ =
      ::new (Take(nodeMemory_, sizeof(Release), alignof(Release))) Release{fn, p, n, releases_};
}

void NodeArena::DestroyNodes(std::byte* chunk, std::size_t size, const std::byte* records) {
  for (const std::byte* r = records; r < chunk + size; r += sizeof(std::uint32_t)) {
    std::uint32_t offset;
    std::memcpy(&offset, r, sizeof offset);
    if (offset != 0) std::launder(reinterpret_cast<Node*>(chunk + offset))->DestroyInPlace();
  }
}

void NodeArena::ExpectSource(std::size_t bytes) {
  // A tree takes more than ten bytes of nodes per source byte: from this size on it fills
  // whole huge pages, and starting with them saves the page faults of the smaller chunks.
  constexpr std::size_t kLargeSource = kMaxChunk / 8;
  if (bytes <= kSmallSource && lists_.Chunk == nullptr) {
    memory_.Use(&NodeArena::nodeMemory_);
    if (nodeMemory_.Chunk == nullptr) nodeMemory_.Growth.Expect(SmallTreeBytes(bytes));
  }
  if (bytes < kLargeSource) return;
  nodeMemory_.Growth.AtLeast(kMaxChunk);
  lists_.Growth.AtLeast(kMaxChunk);
}

void* NodeArena::TakeFromNewChunk(Region& region, std::size_t bytes, std::size_t align) {
  if (kChunkHeader + bytes + align > kMaxChunk) {
    // A list too large for any chunk gets a block of its own; the current chunk goes on
    // taking what comes after it.
    std::byte* chunk = chunks_.New(kChunkHeader + bytes + align, this);
    auto p = reinterpret_cast<std::uintptr_t>(chunk + kChunkHeader);
    p = (p + align - 1) & ~(align - 1);
    return reinterpret_cast<void*>(p);
  }
  Grow(region, bytes, align);
  auto p = reinterpret_cast<std::uintptr_t>(region.Next);
  p = (p + align - 1) & ~(align - 1);
  region.Next = reinterpret_cast<std::byte*>(p + bytes);
  return reinterpret_cast<void*>(p);
}

void NodeArena::Grow(Region& region, std::size_t bytes, std::size_t align) {
  const std::size_t size = region.Growth.Next(kChunkHeader + bytes + align);
  // The chunk left behind keeps where its records begin.
  if (region.Chunk != nullptr) ChunkList::SetMark(region.Chunk, region.End);
  std::byte* chunk;
  std::size_t room = kChunkHeader;
  if (region.Chunk == nullptr && size == ownChunk_ && &region == &nodeMemory_ &&
      kOwnRoom + bytes + align <= ownChunk_) {
    // The first chunk of nodes, the arena's own: not in the list of chunks, never freed on
    // its own; its nodes begin after the arena's members.
    chunk = header_;
    ChunkList::WriteHeader(chunk, ChunkList::Header{this, nullptr, ownChunk_, chunk + ownChunk_});
    room = kOwnRoom;
    region.OwnFirst = true;
  } else {
    // Every later chunk is a power of two from the smallest chunk on, so every size below a
    // huge page is one that the chunk cache keeps.
    static_assert(arena::kMinChunk <= kOwnChunk && arena::kMaxCachedChunk == kMaxChunk / 2);
    chunk = chunks_.New(size, this);
  }
  region.Chunk = chunk;
  region.Next = chunk + room;
  region.End = chunk + size;
  region.Shift = static_cast<std::uint8_t>(std::countr_zero(size));
}

}  // namespace ovpolicy::vyr::vyrsyntax
