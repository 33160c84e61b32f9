// How a run of arena chunks grows: sized to what the run is expected to hold, then by little
// past it, or doubling when nothing is expected.
#pragma once

// Thread-safety: a ChunkGrowth belongs to one run of chunks, used by one thread at a time.

#include <cstddef>

namespace ovpolicy::arena {

/// The sizes of the chunks of one run, each a power of two. The first is the run's own first
/// size; after it, while the run holds less than it is expected to take, each chunk is the
/// largest power of two that does not take it past that (at least `kMinChunk`), so that a
/// small tree fills its chunks instead of leaving the last one half empty; after that each is
/// an eighth of what the run holds (at least `kMinChunk`), as a tree a little larger than
/// expected needs little more. When nothing is expected, the sizes double from the first
/// chunk's, up to `kHugePageBytes`. A chunk is never smaller than what it must hold.
class ChunkGrowth {
 public:
  /// A run whose first chunk is `first` bytes (a power of two).
  explicit constexpr ChunkGrowth(std::size_t first) noexcept : next_(first) {}

  /// Expects the run to take about `bytes` in all, the first chunk included.
  void Expect(std::size_t bytes) noexcept { expected_ = bytes; }
  /// Makes every chunk from the next on at least `size` bytes (a power of two).
  void AtLeast(std::size_t size) noexcept { next_ = next_ < size ? size : next_; }
  /// The size of the next chunk, which must hold `bytes`, counted as taken by the run.
  std::size_t Next(std::size_t bytes) noexcept;
  /// The bytes of the chunks handed out so far.
  std::size_t Reserved() const noexcept { return reserved_; }

 private:
  std::size_t next_;          // the size that doubling has reached
  std::size_t expected_ = 0;  // 0 when nothing is expected
  std::size_t reserved_ = 0;
};

}  // namespace ovpolicy::arena
