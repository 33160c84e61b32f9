// The attributes of one body while it is parsed: where a name was set before, and the table
// the body keeps once it is complete.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The attributes gathered for the bodies a parser has open, in the order they were added, in
/// blocks: a small first one, then large ones of a fixed size. A long body's list grows without
/// moving what it holds and without the unused half that a doubling list may carry at its peak.
/// Blocks are kept for reuse until the list goes. Thread-safety: one thread at a time.
class GatheredAttributes {
 public:
  /// The attributes in the first block.
  static constexpr std::size_t kFirstBlock = 1024;
  /// The attributes in each later block.
  static constexpr std::size_t kBlock = 16384;

  GatheredAttributes() = default;
  GatheredAttributes(const GatheredAttributes&) = delete;
  GatheredAttributes& operator=(const GatheredAttributes&) = delete;

  /// The number of attributes gathered.
  std::size_t size() const { return size_; }
  /// The attribute at `i`, which must be below `size()`.
  const Attribute* operator[](std::size_t i) const { return *Slot(i); }
  /// Adds `attr` at the end.
  void Append(const Attribute* attr) {
    if (size_ == StartOf(blocks_.size())) {
      blocks_.push_back(std::make_unique_for_overwrite<const Attribute*[]>(SizeOf(blocks_.size())));
    }
    *Slot(size_) = attr;
    ++size_;
  }
  /// Drops the attributes from `n` on (`n` at most `size()`).
  void Truncate(std::size_t n) { size_ = n; }
  /// The attributes from `i` to the end of its block (or of the list, when sooner), in place:
  /// a run of `RunFrom(i)` attributes that the caller may reorder.
  const Attribute** Run(std::size_t i) { return Slot(i); }
  /// The length of the run that `Run(i)` begins.
  std::size_t RunFrom(std::size_t i) const {
    const std::size_t b = BlockOf(i);
    const std::size_t blockEnd = StartOf(b) + SizeOf(b);
    return (blockEnd < size_ ? blockEnd : size_) - i;
  }

 private:
  // The block that position `i` falls in, where block `b` starts and how many it holds.
  static std::size_t BlockOf(std::size_t i) {
    return i < kFirstBlock ? 0 : 1 + (i - kFirstBlock) / kBlock;
  }
  static std::size_t StartOf(std::size_t b) { return b == 0 ? 0 : kFirstBlock + (b - 1) * kBlock; }
  static std::size_t SizeOf(std::size_t b) { return b == 0 ? kFirstBlock : kBlock; }
  const Attribute** Slot(std::size_t i) const {
    const std::size_t b = BlockOf(i);
    return &blocks_[b][i - StartOf(b)];
  }

  std::vector<std::unique_ptr<const Attribute*[]>> blocks_;
  std::size_t size_ = 0;
};

/// A name set again after the first few attributes of a body, found when the body is complete:
/// `Again` repeats the name of `First`, and its diagnostic goes after the first `DiagsBefore`
/// diagnostics of the body's list, where it would have been reported when `Again` was parsed.
struct LateRepeat {
  const Attribute* First;
  const Attribute* Again;
  std::size_t DiagsBefore;
};

/// The attributes of a body being parsed, kept at the end of a list the parser shares among
/// the bodies it has open (a nested body's come after its parent's and are gone when it ends),
/// so that a body allocates nothing for them until its table is built, in one piece. The
/// first few are compared with each other as they come; past them, a body's attributes are
/// only gathered, and put in name order once, when the table is built, which finds the names
/// set again (a long body costs one sort of each block and a merge of the blocks instead of a
/// lookup per attribute).
class AttributeNames {
 public:
  /// Gathers at the end of `shared`, which must outlive this object.
  explicit AttributeNames(GatheredAttributes& shared) : shared_(shared), first_(shared.size()) {}
  AttributeNames(const AttributeNames&) = delete;
  AttributeNames& operator=(const AttributeNames&) = delete;
  /// Drops what is still gathered (a body that never got its table).
  ~AttributeNames() { shared_.Truncate(first_); }

  /// Adds `attr`, after which the body's list held `diags` diagnostics, and returns null; or,
  /// while the body has few attributes, returns the attribute already set under its name and
  /// leaves `attr` out.
  const Attribute* Add(const Attribute* attr, std::size_t diags);
  /// Moves the attributes gathered into `table`, in name order in `arena`, and leaves none
  /// gathered; a name gathered more than once is kept with its first attribute, and every
  /// later one is returned, in the order they were added.
  std::vector<LateRepeat> MoveInto(NodeArena& arena, NameTable<Attribute>& table);

 private:
  // The gathered attribute at `i` (from first_).
  const Attribute& At(std::size_t i) const { return *shared_[first_ + i]; }

  // The diagnostics the body's list held after the attribute whose name starts at `offset`
  // was parsed: the last step at or before the offset.
  std::size_t DiagsAt(std::int64_t offset) const;

  GatheredAttributes& shared_;
  const std::size_t first_;
  // Where the number of the body's diagnostics changed, by the byte offset of the name of the
  // attribute after which it was first seen; empty while it has not changed since the first
  // attribute (most bodies), whose count is firstDiags_.
  struct DiagStep {
    std::int64_t Offset;
    std::size_t Diags;
  };
  std::vector<DiagStep> diagSteps_;
  std::size_t firstDiags_ = 0;
  std::size_t lastDiags_ = 0;
};

}  // namespace ovpolicy::vyr::vyrsyntax
