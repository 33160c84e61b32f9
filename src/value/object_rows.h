#pragma once

// Thread-safety: an ObjectRows is used by one thread at a time; the objects it builds are
// immutable and safe to share.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// Builds many objects with one list of attribute names, as a decoder builds the rows of a
/// table: the names are normalised, ordered and checked once, and the object type of the
/// previous row is reused while the values' types stay the same. Each object equals what
/// `ObjectVal` builds from the same names and values.
class ObjectRows {
 public:
  /// Rows with attributes `names`, in the order `Build` takes their values; names are held in
  /// NFC, and of two equal names the later one's value is kept.
  explicit ObjectRows(std::span<const std::string> names);

  /// The names as given (before normalising), in the order `Build` takes their values.
  const std::vector<std::string>& Names() const { return given_; }
  /// The position in `Names()` of the later of the first two equal names in name order, if any.
  std::optional<std::size_t> Repeated() const { return repeated_; }
  /// The object of `values`, one per name in `Names()` order (MisuseError when the count
  /// differs); fails only on depth, as `ObjectVal` does.
  Expected<TypedValue> Build(std::vector<TypedValue> values);

 private:
  std::vector<std::string> given_;
  std::vector<std::string> sorted_;  // distinct NFC names in byte order
  std::vector<std::size_t> from_;    // for each of sorted_, the position of its value
  std::optional<std::size_t> repeated_;
  ValueType type_;  // the previous row's object type, or nil
};

}  // namespace ovpolicy::value
