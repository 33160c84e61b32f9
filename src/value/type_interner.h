// One node for each distinct type among many read together.
#pragma once

#include <cstddef>
#include <vector>

#include "value/type.h"

namespace ovpolicy::value {

/// Hands out one shared node per distinct type, so that a schema repeating a type (a list of
/// strings, a nested block) holds it once. Types are immutable, so sharing is invisible.
/// Thread-safety: one thread at a time; the types it returns are shareable.
class TypeInterner {
 public:
  /// The type equal to `t` seen before, else `t`, which is remembered from now on.
  ValueType Intern(ValueType t);

 private:
  // Doubles the table and places every type again.
  void Grow();

  std::vector<ValueType> slots_;  // open addressing by the types' hashes; Nil marks a free slot
  std::size_t used_ = 0;
};

}  // namespace ovpolicy::value
