/*
 * Keeps one handle per distinct type in a power-of-two hash table with linear probing, so Intern
 * returns the node stored first for equal types.
 */
#include "value/type_interner.h"

#include <utility>

namespace ovpolicy::value {

ValueType TypeInterner::Intern(ValueType t) {
  if (t.IsNil() || t.IsPrimitive() || t.IsDynamic()) return t;  // shared already
  // Growing before the probe keeps the table at most half full, so the endless loop below always
  // meets a Nil slot.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = t.Hash() & mask;; i = (i + 1) & mask) {
    ValueType& slot = slots_[i];
    if (slot.IsNil()) {
      slot = t;
      ++used_;
      return t;
    }
    if (slot.Hash() == t.Hash() && slot == t) return slot;
  }
}

void TypeInterner::Grow() {
  std::vector<ValueType> old =
      std::exchange(slots_, std::vector<ValueType>(slots_.empty() ? 64 : 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (ValueType& t : old) {
    if (t.IsNil()) continue;
    std::size_t i = t.Hash() & mask;
    while (!slots_[i].IsNil()) i = (i + 1) & mask;
    slots_[i] = std::move(t);
  }
}

}  // namespace ovpolicy::value
