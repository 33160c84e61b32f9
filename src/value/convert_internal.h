#pragma once

// Thread-safety: stateless functions; safe from any thread.

// Shared between the type-level and the value-level halves of conversion; not for users.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "value/convert.h"
#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value::detail {

/// Whether a conversion exists, and whether it can fail for particular values.
enum class Safety : std::uint8_t { None, Safe, Unsafe };

/// The outcome of looking at two types: the safety and the type a converted value gets
/// (equal to the target, or conforming to it where the target holds Dynamic).
struct ConversionPlan {
  detail::Safety Safety = detail::Safety::None;
  ValueType Result;
};

/// Plans the conversion of values of type `from` to `to` (docs/value-library.md §6.2).
ConversionPlan PlanConversion(const ValueType& from, const ValueType& to);

/// The unified type of `types` (docs/value-library.md §6.6), or none.
std::optional<ValueType> UnifyTypes(std::span<const ValueType> types);

/// A list, set or map (by `kind`) of `elem`.
inline ValueType SameKind(TypeKind kind, ValueType elem) {
  switch (kind) {
    case TypeKind::List: return ValueType::List(std::move(elem));
    case TypeKind::Set: return ValueType::Set(std::move(elem));
    default: return ValueType::Map(std::move(elem));
  }
}

/// Converts `v` to `to`; `planned` says the caller already knows the types convert.
Expected<TypedValue, ConvertError> ConvertValue(const TypedValue& v, const ValueType& to,
                                                bool planned);

}  // namespace ovpolicy::value::detail

namespace ovpolicy::value {

/// The conversion from `from` to `to`, or none; with `safeOnly`, only a safe one.
std::optional<Conversion> MakeConversion(const ValueType& from, const ValueType& to, bool safeOnly);

}  // namespace ovpolicy::value
