#pragma once

// Thread-safety: declarations only.

#include <cstdint>

namespace ovpolicy::value {

/// The kinds of value types.
enum class TypeKind : std::uint8_t {
  Nil,
  Bool,
  Number,
  String,
  Dynamic,
  List,
  Set,
  Map,
  Tuple,
  Object,
  Capsule
};

}  // namespace ovpolicy::value
