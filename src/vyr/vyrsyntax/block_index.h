// The top-level blocks of a native-syntax body by byte offset.
#pragma once

#include <cstdint>
#include <vector>

// Thread-safety: immutable after construction; safe to share between threads.
namespace ovpolicy::vyr::vyrsyntax {

class Block;
class Body;

/// The top-level blocks of one body ordered by their byte ranges, built once so that finding
/// the block around an offset is a binary search instead of a walk over every block.
class BlockIndex {
 public:
  /// Indexes the top-level blocks of `body`, which must outlive the index (null: no blocks).
  explicit BlockIndex(const Body* body);

  /// The first top-level block whose range holds `offset`, or null: the block that
  /// `Body::OutermostBlockAt` finds.
  const Block* At(std::int64_t offset) const;

 private:
  struct Entry {
    std::int64_t Start;
    std::int64_t End;
    const Block* Node;
  };
  const Body* body_;
  std::vector<Entry> entries_;
  // The ranges ascend without overlapping, as a parser leaves them; otherwise the lookups walk
  // the blocks in order, so the first holding block is still the one found.
  bool ordered_ = true;
};

}  // namespace ovpolicy::vyr::vyrsyntax
