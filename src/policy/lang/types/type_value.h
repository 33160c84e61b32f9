// The capsule type of the values that `core::Type` returns: each holds one value type.
#pragma once

#include <memory>

#include "value/type.h"
#include "value/typed_value.h"

// Thread-safety: immutable; safe to share.
namespace ovpolicy::policy::lang::types {

/// The capsule type "type", made once; its values compare equal only to themselves (by the
/// identity of their payload) and write their held type's JSON form.
const std::shared_ptr<const value::CapsuleType>& TypeValueType();

/// A new value of `TypeValueType()` holding `t`, with a payload of its own: two calls never
/// give equal values.
value::TypedValue TypeVal(const value::ValueType& t);

/// The type held by a known, unmarked value of `TypeValueType()`; MisuseError otherwise.
const value::ValueType& HeldType(const value::TypedValue& v);

}  // namespace ovpolicy::policy::lang::types
