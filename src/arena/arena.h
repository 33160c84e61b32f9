// Memory for the trees and token lists that the parsers build, in three layers, each kept by
// a figure measured against the same code without it (parse_bench, lex_bench, medians of ten
// interleaved runs, twelve for the cache of freed huge pages):
//
// - Chunk lists (ChunkList, below): the chunks an arena bumps its nodes from, each aligned to
//   its size and beginning with a header naming its arena, all given back at once when the
//   arena goes. A node finds its arena from its own address, a tree is freed in one loop, and
//   a parse costs a few chunk allocations instead of one heap allocation per node.
// - Huge-page blocks (huge_pages.h): 2 MiB chunks and large arrays (token lists, the copy of a
//   large source) aligned to a huge page and advised as huge-page memory, so that filling them
//   faults once per 2 MiB instead of once per 4 KiB page. Without them ParseConfig on a 10 MB
//   file on fresh memory ran at 0.23 times the speed and LexConfig at 0.08. Freed huge pages
//   are kept for reuse (64 MiB): without them a warm ParseConfig took 80 huge-page faults per
//   parse instead of none and ran at 0.87 times the speed. A token list has
//   room for the whole source reserved up front (ReserveUpTo): without it LexConfig ran at
//   0.47 times the speed on fresh memory and 0.07 on reused memory.
// - The chunk cache (chunk_cache.h): chunks below a huge page cut from per-thread slabs, and
//   up to 8 MiB of freed ones kept for the next trees, so that a process that parses many
//   small files reuses memory it has already touched whatever the heap does with its top.
//   Without it 100 small files kept and freed together parsed 4.9 times slower per file, and
//   1,000 such files 2.7 times slower; without the kept chunks alone 2.4 times, without the
//   slabs alone 2.7 times (1,000 files).
#pragma once

// Thread-safety: a ChunkList is used by one thread at a time; AllocateChunk and FreeChunk are
// safe from any thread.

#include <cstddef>
#include <cstring>

#include "arena/chunk_cache.h"
#include "arena/huge_pages.h"

namespace ovpolicy::arena {

/// The smallest chunk that AllocateChunk hands out.
inline constexpr std::size_t kMinChunk = kMinCachedChunk;

/// Returns a chunk of `size` bytes: a power of two from kMinChunk up to kHugePageBytes,
/// aligned to its size, or any larger size, aligned to a huge page. Throws std::bad_alloc when
/// there is no memory.
void* AllocateChunk(std::size_t size);

/// Frees a chunk that AllocateChunk returned for the same `size`; from any thread.
void FreeChunk(void* chunk, std::size_t size) noexcept;

/// The chunks of one arena, newest first, each beginning with a Header; the list gives them
/// all back when it goes.
class ChunkList {
 public:
  /// What every chunk begins with.
  struct Header {
    const void* Owner;  // the arena the chunk belongs to (first, see OwnerOf)
    std::byte* Prev;    // the chunk made before it, or null
    std::size_t Size;   // its size in bytes
    std::byte* Mark;    // left to the owner (nodes find their destruction records by it)
  };
  /// The bytes a chunk's header takes, rounded up so that what follows is aligned for any type.
  static constexpr std::size_t kHeaderBytes = (sizeof(Header) + alignof(std::max_align_t) - 1) /
                                              alignof(std::max_align_t) * alignof(std::max_align_t);

  ChunkList() = default;
  ChunkList(const ChunkList&) = delete;
  ChunkList& operator=(const ChunkList&) = delete;
  ~ChunkList();

  /// A new chunk of `size` bytes (see AllocateChunk) for `owner`, its header written with the
  /// mark at its end, linked in front of the list.
  std::byte* New(std::size_t size, const void* owner);

  /// The newest chunk, or null when there is none.
  std::byte* Newest() const noexcept { return newest_; }
  /// The bytes of all chunks so far.
  std::size_t ReservedBytes() const noexcept { return reserved_; }

  /// The header of `chunk`.
  static Header HeaderOf(const std::byte* chunk) noexcept {
    Header header;
    std::memcpy(&header, chunk, sizeof header);
    return header;
  }
  /// Writes the header of a chunk that the owner provides itself (not in the list).
  static void WriteHeader(std::byte* chunk, const Header& header) noexcept {
    std::memcpy(chunk, &header, sizeof header);
  }
  /// Sets the mark of `chunk`.
  static void SetMark(std::byte* chunk, std::byte* mark) noexcept {
    std::memcpy(chunk + offsetof(Header, Mark), &mark, sizeof mark);
  }
  /// The owner of the chunk that starts at `chunk`.
  static const void* OwnerOf(const void* chunk) noexcept {
    const void* owner;
    std::memcpy(&owner, chunk, sizeof owner);
    return owner;
  }

 private:
  std::byte* newest_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace ovpolicy::arena
