// The steps of a traversal node, packed in one block of the tree's arena.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>

#include "value/typed_value.h"
#include "vyr/range.h"
#include "vyr/step_name.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/node_arena.h"
#include "vyr/vyrsyntax/position_table.h"

namespace ovpolicy::vyr::vyrsyntax {

class Node;

/// The kind of one step of a `StepPack`.
enum class StepKind : std::uint8_t { Root, Attr, Index, Splat };

/// The steps of a traversal as a tree node keeps them: a fixed list of 24-byte slots (a name
/// kept in place, or a key, or the steps of a splat, and the step's packed range) followed by
/// a byte of kind per step and the bytes of the names too long to keep in place, all in one
/// block. 16 bytes in the node where a `vyr::Traversal` takes 32 and each of its steps 56.
///
/// A list built for a parse lives in its arena, which releases what its keys and splats hold
/// when it goes (a list of names alone holds nothing); one built on its own (`OnHeap`) owns its
/// block, which its holder gives back with `Release`. Moving hands the block over; the list
/// is not copied.
class StepPack {
 public:
  /// No steps.
  StepPack() noexcept = default;
  /// The steps `steps`, moved from, kept in `arena`, with the ranges `spans` (one a step,
  /// packed by the arena's table).
  StepPack(NodeArena& arena, std::span<vyr::Traverser> steps, std::span<const NodeRange> spans);
  /// A named step as `OfNames` takes it: its name and its packed range.
  struct NamedStep {
    std::string_view Name;
    NodeRange Span;
  };
  /// A root step followed by attribute steps, of the names of `steps` in order (the first the
  /// root's), kept in `arena`: a list that holds nothing to release.
  static StepPack OfNames(NodeArena& arena, std::span<const NamedStep> steps);
  /// The steps of `t` in a block of their own, with zero ranges (a node built outside a parse
  /// keeps no ranges).
  static StepPack OnHeap(const vyr::Traversal& t);
  /// Takes over the block of `other`, which is left empty.
  StepPack(StepPack&& other) noexcept;
  /// Takes over the block of `other`; this list must hold nothing of its own.
  StepPack& operator=(StepPack&& other) noexcept;
  StepPack(const StepPack&) = delete;
  StepPack& operator=(const StepPack&) = delete;
  ~StepPack() = default;

  /// The number of steps.
  std::size_t size() const noexcept { return size_; }  // NOLINT(readability-identifier-naming)
  /// Reports whether there are no steps.
  bool empty() const noexcept { return size_ == 0; }  // NOLINT(readability-identifier-naming)
  /// The kind of step `i`.
  StepKind Kind(std::size_t i) const noexcept {
    return static_cast<StepKind>(Kinds()[i] & kKindMask);
  }
  /// Reports whether the list is empty or does not start with a root step.
  bool IsRelative() const noexcept { return size_ == 0 || Kind(0) != StepKind::Root; }
  /// The name of the root step; aborts for a relative list.
  std::string_view RootName() const {
    if (IsRelative()) NoRoot();
    return Name(0);
  }
  /// The name of root or attribute step `i`.
  std::string_view Name(std::size_t i) const noexcept {
    const void* payload = slots_[i].Payload;
    if ((Kinds()[i] & kLongName) != 0) {
      const auto* name = std::launder(static_cast<const LongName*>(payload));
      return std::string_view(name->Bytes, name->Size);
    }
    return std::launder(static_cast<const vyr::StepName*>(payload))->View();
  }
  /// The key of index step `i`.
  const value::TypedValue& Key(std::size_t i) const noexcept {
    return *std::launder(reinterpret_cast<const value::TypedValue*>(slots_[i].Payload));
  }
  /// The steps that splat step `i` applies to each element.
  const vyr::Traversal& Each(std::size_t i) const noexcept;
  /// The packed range of step `i`.
  NodeRange Span(std::size_t i) const noexcept { return slots_[i].Span; }

  /// Step `i` as a `vyr::Traverser`, its range unpacked by `owner`, the node holding the list.
  vyr::Traverser Step(std::size_t i, const Node& owner) const;
  /// All steps as a traversal on the heap, their ranges unpacked by `owner`.
  vyr::Traversal Unpack(const Node& owner) const;
  /// The same steps appended to `out`, a traversal on the heap.
  void UnpackInto(const Node& owner, vyr::Traversal& out) const;
  /// The range from the first step's to the last's (`vyr::Traversal::SourceRange`).
  vyr::Range SourceRange(const Node& owner) const;

  /// Reports whether the list owns its block (`OnHeap`).
  bool OwnsBlock() const noexcept { return owned_; }
  /// Releases what the steps hold and the block of a list that owns it; leaves it empty.
  void Release() noexcept;

 private:
  struct Slot {
    alignas(8) unsigned char Payload[16];
    NodeRange Span;
  };
  static_assert(sizeof(Slot) == 24, "a packed step is its payload and its range");
  // The low bits of a kind byte are the kind; this bit marks a name kept out of place.
  static constexpr std::uint8_t kKindMask = 0x7F;
  static constexpr std::uint8_t kLongName = 0x80;
  // A name too long to keep in place: where its bytes are in the block, and how many.
  struct LongName {
    const char* Bytes;
    std::size_t Size;
  };

  // Builds the list of `n` steps read by `at(i)` in `block` (of `BlockBytes(...)`).
  template <class At>
  void Fill(unsigned char* block, std::size_t n, At at, bool move);
  // The bytes of a block for `steps`.
  static std::size_t BlockBytes(std::span<const vyr::Traverser> steps);
  // Aborts for RootName of a relative list.
  [[noreturn]] static void NoRoot();
  // Step `i` with `range` as its range.
  vyr::Traverser Step(std::size_t i, const vyr::Range& range) const;
  // Reports whether any step holds something to release (a key or the steps of a splat).
  bool HoldsValues() const noexcept;
  // Destroys what the steps hold.
  void DestroySteps() noexcept;
  // The arena's release of the `n` steps of a list kept there, whose slots begin at `slots`.
  static void ReleaseInArena(void* slots, std::size_t n) noexcept;

  const std::uint8_t* Kinds() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(slots_ + size_);
  }

  Slot* slots_ = nullptr;
  std::uint32_t size_ = 0;
  bool owned_ = false;
};

}  // namespace ovpolicy::vyr::vyrsyntax
