// Memory for the chunks of node arenas that are smaller than a huge page.
#pragma once

// Thread-safety: safe from any thread (the kept chunks are locked); trees are freed anywhere.

#include <cstddef>

namespace ovpolicy::arena {

/// The smallest and largest chunk sizes kept: powers of two between them are served.
inline constexpr std::size_t kMinCachedChunk = std::size_t{1} << 9;
inline constexpr std::size_t kMaxCachedChunk = std::size_t{1} << 20;

/// The most bytes of freed chunks kept for reuse.
inline constexpr std::size_t kCachedChunkLimit = std::size_t{8} << 20;

/// Whether freed chunks are kept: not under the address sanitizer, so that it still sees
/// every use of a freed tree's memory.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepsFreedChunks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepsFreedChunks = false;
#else
inline constexpr bool kKeepsFreedChunks = true;
#endif
#else
inline constexpr bool kKeepsFreedChunks = true;
#endif

/// Returns `size` bytes aligned to `size`, a power of two from kMinCachedChunk up to
/// kMaxCachedChunk: a chunk of that size freed earlier where one is kept, else new memory (the
/// smaller sizes cut from blocks that the calling thread cuts alone, without a heap header or
/// alignment padding each). Throws std::bad_alloc when there is no memory.
void* TakeChunk(std::size_t size);

/// Frees a chunk that TakeChunk returned for the same `size`: kept for the next tree while
/// the kept chunks stay within kCachedChunkLimit, else given back (a block that chunks were cut
/// from goes back to the system with the last of them). A process that
/// parses many files reuses memory it has already touched, whatever the heap does with freed
/// memory at its top. Nothing is kept unless kKeepsFreedChunks.
void GiveBackChunk(void* chunk, std::size_t size) noexcept;

/// Gives every kept chunk back (see GiveBackChunk), and the blocks chunks were cut from that
/// no chunk uses any more (a few are otherwise kept for reuse) back to the system.
void ReleaseCachedChunks() noexcept;

/// The bytes of freed chunks kept now.
std::size_t CachedChunkBytes() noexcept;

}  // namespace ovpolicy::arena
