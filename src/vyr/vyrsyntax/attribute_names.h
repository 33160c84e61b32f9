// The attributes of one body while it is parsed: where a name was set before, and the table
// the body keeps once it is complete.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The attributes of a body being parsed, kept at the end of a list the parser shares among
/// the bodies it has open (a nested body's come after its parent's and are gone when it ends),
/// so that a body allocates nothing for them until its table is built, in one piece.
/// A body of many attributes finds a name through a hash index instead of comparing it with
/// every attribute before it.
class AttributeNames {
 public:
  /// Gathers at the end of `shared`, which must outlive this object.
  explicit AttributeNames(std::vector<const Attribute*>& shared)
      : shared_(shared), first_(shared.size()) {}
  AttributeNames(const AttributeNames&) = delete;
  AttributeNames& operator=(const AttributeNames&) = delete;
  /// Drops what is still gathered (a body that never got its table).
  ~AttributeNames() { shared_.resize(first_); }

  /// Adds `attr` and returns null, or returns the attribute already set under its name and
  /// leaves `attr` out.
  const Attribute* Add(const Attribute* attr);
  /// Moves the attributes gathered into `table`, in name order, and leaves none gathered.
  void MoveInto(NameTable<Attribute>& table);

 private:
  // The gathered attribute at `i` (from first_).
  const Attribute& At(std::size_t i) const { return *shared_[first_ + i]; }
  // The slot of index_ holding the attribute named like `attr`, or the empty slot where it
  // would go.
  std::size_t Slot(const Attribute& attr, std::size_t hash) const;
  // Builds index_ over every gathered attribute, at most half its slots full.
  void Rehash();

  std::vector<const Attribute*>& shared_;
  const std::size_t first_;
  // Past a few attributes: open addressing over the gathered ones, each slot 0 (empty) or one
  // more than an attribute's place among them; its size is a power of two.
  std::vector<std::uint32_t> index_;
};

}  // namespace ovpolicy::vyr::vyrsyntax
