// The attributes of one body while it is parsed: where a name was set before, and the table
// the body keeps once it is complete.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

/// An attribute gathered for a body's table, with the first eight bytes of its name as a
/// number that orders as the bytes do (taken before a sort), so that sorting seldom reads the
/// name itself.
struct GatheredAttribute {
  std::uint64_t Prefix;
  const Attribute* Attr;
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
/// only gathered, and sorted by name once, when the table is built, which finds the names set
/// again (a long body costs one sort instead of a lookup per attribute).
class AttributeNames {
 public:
  /// Gathers at the end of `shared`, which must outlive this object.
  explicit AttributeNames(std::vector<GatheredAttribute>& shared)
      : shared_(shared), first_(shared.size()) {}
  AttributeNames(const AttributeNames&) = delete;
  AttributeNames& operator=(const AttributeNames&) = delete;
  /// Drops what is still gathered (a body that never got its table).
  ~AttributeNames() { shared_.resize(first_); }

  /// Adds `attr`, after which the body's list held `diags` diagnostics, and returns null; or,
  /// while the body has few attributes, returns the attribute already set under its name and
  /// leaves `attr` out.
  const Attribute* Add(const Attribute* attr, std::size_t diags);
  /// Moves the attributes gathered into `table`, in name order, and leaves none gathered; a
  /// name gathered more than once is kept with its first attribute, and every later one is
  /// returned, in the order they were added.
  std::vector<LateRepeat> MoveInto(NameTable<Attribute>& table);

 private:
  // The gathered attribute at `i` (from first_).
  const Attribute& At(std::size_t i) const { return *shared_[first_ + i].Attr; }

  // The diagnostics the body's list held after the attribute whose name starts at `offset`
  // was parsed: the last step at or before the offset.
  std::size_t DiagsAt(std::int64_t offset) const;

  std::vector<GatheredAttribute>& shared_;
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
