/*
 * Wraps the value and type factories in short inline helpers, so a test can nest them and write a
 * whole input or target type as one expression. Factories that can fail are unwrapped on the spot,
 * so a test of a build error has to call the factory itself.
 */
#pragma once

// Thread-safety: stateless functions; safe from any thread.

// Small builders shared by the conversion, unification and function tests.

#include <string>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/marks.h"
#include "value/value.h"

namespace ovpolicy::value::testing {

inline TypedValue Str(std::string_view s) { return StringVal(s); }
inline TypedValue Num(std::int64_t n) { return NumberIntVal(n); }
inline TypedValue Sens(const TypedValue& v) { return v.Mark(SensitiveMark()); }

inline TypedValue L(std::vector<TypedValue> elems) { return ListVal(std::move(elems)).value(); }
// Equal elements merge, so two copies of one string give a set of length 1.
inline TypedValue S(std::vector<TypedValue> elems) { return SetVal(std::move(elems)).value(); }
inline TypedValue M(std::vector<std::pair<std::string, TypedValue>> p) {
  return MapVal(std::move(p)).value();
}
inline TypedValue T(std::vector<TypedValue> elems) { return TupleVal(std::move(elems)).value(); }
inline TypedValue O(std::vector<std::pair<std::string, TypedValue>> p) {
  return ObjectVal(std::move(p)).value();
}

inline ValueType ListT(ValueType e) { return ValueType::List(std::move(e)); }
inline ValueType SetT(ValueType e) { return ValueType::Set(std::move(e)); }
inline ValueType MapT(ValueType e) { return ValueType::Map(std::move(e)); }
inline ValueType TupleT(std::vector<ValueType> e) { return ValueType::Tuple(std::move(e)); }
inline ValueType ObjT(std::vector<Attribute> a) { return ValueType::Object(std::move(a)); }
// A source object lacking an attribute listed in `opt` converts with a typed null there; with
// `ObjT` the same conversion fails as a missing attribute.
inline ValueType ObjOptT(std::vector<Attribute> a, std::vector<std::string> opt) {
  return ValueType::ObjectWithOptional(std::move(a), std::move(opt)).value();
}

inline const ValueType& StrT() { return ValueType::String(); }
inline const ValueType& NumT() { return ValueType::Number(); }
inline const ValueType& BoolT() { return ValueType::Bool(); }
// As a target's element type, this makes a tuple's or object's elements convert to the type they
// unify to.
inline const ValueType& DynT() { return ValueType::Dynamic(); }

}  // namespace ovpolicy::value::testing
