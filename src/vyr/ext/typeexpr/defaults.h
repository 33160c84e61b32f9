// The defaults of optional object attributes that a type constraint declares, and applying
// them to a value.
#pragma once

// Thread-safety: immutable; safe to share.

#include <map>
#include <memory>
#include <string>

#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::vyr::ext::typeexpr {

class Defaults;

/// A shared, immutable node of a defaults tree.
using DefaultsPtr = std::shared_ptr<const Defaults>;

/// One node of the tree of defaults that a type constraint declares. A node exists only where
/// it or a node below it holds a default value; nodes are built once and only read afterwards.
class Defaults {
 public:
  /// The type this node belongs to (a collection, tuple or object type).
  value::ValueType Type;
  /// The defaults of optional attributes of an object type, each already of its attribute's
  /// type.
  std::map<std::string, value::TypedValue> DefaultValues;
  /// The nodes of nested types: "" for a collection's element type, the position in decimal
  /// for a tuple element, the attribute name for an object attribute.
  std::map<std::string, DefaultsPtr> Children;

  /// `v` with the defaults put in place of absent or null optional attributes at every depth.
  /// Never fails: a value that cannot take the defaults comes back unchanged, and null and
  /// unknown values are returned as they are. Marks on `v` stay on the result.
  value::TypedValue Apply(const value::TypedValue& v) const;
};

}  // namespace ovpolicy::vyr::ext::typeexpr
