#include "value/type_interner.h"

#include <utility>

namespace ovpolicy::value {

ValueType TypeInterner::Intern(ValueType t) {
  if (t.IsNil() || t.IsPrimitive() || t.IsDynamic()) return t;  // shared already
  return *seen_.insert(std::move(t)).first;
}

}  // namespace ovpolicy::value
