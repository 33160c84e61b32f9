// The constructors of values and the operations on them. The handle itself is in
// value/typed_value.h.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/error.h"
#include "value/marks.h"
#include "value/number.h"
#include "value/path.h"
#include "value/type.h"
#include "value/typed_value.h"  // IWYU pragma: export

namespace ovpolicy::value {

/// "value is nested too deeply" (pinned).
inline constexpr std::string_view kNestedTooDeeply = "value is nested too deeply";
/// "all elements must have the same type" (pinned).
inline constexpr std::string_view kSameTypeRequired = "all elements must have the same type";
/// "a value is required" (pinned).
inline constexpr std::string_view kValueRequired = "a value is required";

/// A string value held in NFC (text below U+0300 is stored as given).
TypedValue StringVal(std::string_view utf8);
/// The known true.
const TypedValue& True();
/// The known false.
const TypedValue& False();
/// A number value.
TypedValue NumberVal(Number n);
/// A whole-number value.
TypedValue NumberUIntVal(std::uint64_t n);

/// The shortest decimal that reads back as `d`; NaN throws MisuseError.
TypedValue NumberFloatVal(double d);
/// A number value parsed by the number grammar.
Expected<TypedValue> ParseNumberVal(std::string_view text);
/// The null of `t` (optional markers dropped); the no-value for Nil.
TypedValue NullVal(const ValueType& t);
/// The unknown of `t` (optional markers dropped); `DynamicVal()` for Nil.
TypedValue UnknownVal(const ValueType& t);
/// The unknown of Dynamic.
const TypedValue& DynamicVal();

/// A list; elements of the dynamic type adapt to the others' type.
Expected<TypedValue> ListVal(std::vector<TypedValue> elems);
/// The empty list of `elem`.
TypedValue ListValEmpty(const ValueType& elem);
/// A set in set order (docs/value-library.md §3.8); element marks are hoisted onto the set.
Expected<TypedValue> SetVal(std::vector<TypedValue> elems);
/// The empty set of `elem`.
TypedValue SetValEmpty(const ValueType& elem);
/// A map; keys NFC-normalised, a later duplicate wins.
Expected<TypedValue> MapVal(std::vector<std::pair<std::string, TypedValue>> pairs);
/// The empty map of `elem`.
TypedValue MapValEmpty(const ValueType& elem);
/// A tuple of the values' own types (fails only on depth).
Expected<TypedValue> TupleVal(std::vector<TypedValue> elems);
/// The empty tuple.
const TypedValue& EmptyTupleVal();
/// An object of the values' own types; names NFC-normalised, a later duplicate wins (fails
/// only on depth).
Expected<TypedValue> ObjectVal(std::vector<std::pair<std::string, TypedValue>> attrs);
/// The empty object.
const TypedValue& EmptyObjectVal();
/// A known capsule of type `c`.
TypedValue CapsuleVal(std::shared_ptr<const CapsuleType> c, std::shared_ptr<const void> payload);
/// A list when `ListVal` succeeds, otherwise a tuple of the unchanged values.
Expected<TypedValue> ListValOrTuple(std::vector<TypedValue> elems);

/// Language equality (docs/value-library.md §7.1), a bool value with every mark of both sides.
TypedValue Equals(const TypedValue& a, const TypedValue& b);
/// The negation of `Equals`.
TypedValue NotEqual(const TypedValue& a, const TypedValue& b);
/// The canonical encoding of a wholly known value, the one set order sorts by (marks and types
/// left out; every capsule encodes alike). Two wholly known values without capsules are equal
/// exactly when both are null, or their types are equal and so are their keys. MisuseError
/// when `v` is not wholly known.
std::string CanonicalKey(const TypedValue& v);
/// a < b on numbers (docs/value-library.md §7.3); MisuseError for a null or non-number.
TypedValue LessThan(const TypedValue& a, const TypedValue& b);
/// a ≤ b on numbers.
TypedValue LessThanOrEqual(const TypedValue& a, const TypedValue& b);
/// a > b on numbers.
TypedValue GreaterThan(const TypedValue& a, const TypedValue& b);
/// a ≥ b on numbers.
TypedValue GreaterThanOrEqual(const TypedValue& a, const TypedValue& b);
/// Logical and of bools; unknown when either side is.
TypedValue And(const TypedValue& a, const TypedValue& b);
/// Logical or of bools; unknown when either side is.
TypedValue Or(const TypedValue& a, const TypedValue& b);
/// Logical not of a bool.
TypedValue Not(const TypedValue& a);

/// a + b on numbers (unknown in, unknown out); marks of both top levels.
Expected<TypedValue> AddValues(const TypedValue& a, const TypedValue& b);
/// a − b on numbers.
Expected<TypedValue> SubtractValues(const TypedValue& a, const TypedValue& b);
/// a × b on numbers.
Expected<TypedValue> MultiplyValues(const TypedValue& a, const TypedValue& b);
/// a ÷ b on numbers.
Expected<TypedValue> DivideValues(const TypedValue& a, const TypedValue& b);
/// a % b on numbers (truncated).
Expected<TypedValue> ModuloValues(const TypedValue& a, const TypedValue& b);
/// −a on a number.
TypedValue NegateValue(const TypedValue& a);

/// Visits `v` and its elements in pre-order with their paths; `visit` returns false to skip
/// the elements of the value it was given. Null and unknown values are visited, not entered.
void Walk(const TypedValue& v,
          const std::function<bool(const ValuePath&, const TypedValue&)>& visit);
/// Rebuilds `v` bottom-up: each value, after its elements are rebuilt, is replaced by
/// `leaf(path, value)`. Fails only where a rebuilt collection would be invalid.
Expected<TypedValue> Transform(
    const TypedValue& v,
    const std::function<TypedValue(const ValuePath&, const TypedValue&)>& leaf);

}  // namespace ovpolicy::value
