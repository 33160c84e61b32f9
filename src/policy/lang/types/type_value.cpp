/*
 * Wraps a value type in a capsule value, so that a type can be handed around like any other value.
 * `TypeVal` stores the type in a shared payload, and the capsule's operations and `HeldType` read
 * it back through `Held`.
 */
#include "policy/lang/types/type_value.h"

#include <string>

#include "value/type_json.h"
#include "value/value.h"

namespace ovpolicy::policy::lang::types {
namespace {

struct Payload {
  value::ValueType type;
};

// The cast is unchecked: `p` must point to a payload made by `TypeVal`. `HeldType` makes sure of
// that by comparing capsule types first.
const value::ValueType& Held(const void* p) { return static_cast<const Payload*>(p)->type; }

}  // namespace

const std::shared_ptr<const value::CapsuleType>& TypeValueType() {
  static const std::shared_ptr<const value::CapsuleType> t = [] {
    value::CapsuleOps ops;
    ops.ValueLiteral = [](const void* p) { return "type(" + Held(p).DebugString() + ")"; };
    ops.ToJson = [](const void* p) { return value::TypeToJson(Held(p)); };
    return value::CapsuleType::Make("type", "type", std::move(ops));
  }();
  return t;
}

value::TypedValue TypeVal(const value::ValueType& t) {
  return value::CapsuleVal(TypeValueType(), std::make_shared<const Payload>(Payload{t}));
}

const value::ValueType& HeldType(const value::TypedValue& v) {
  if (v.Type().CapsuleTypeOf() != TypeValueType().get()) {
    throw value::MisuseError("HeldType: not a value of the type capsule");
  }
  return Held(v.EncapsulatedValue());
}

}  // namespace ovpolicy::policy::lang::types
