#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// A conversion between two types, found by `GetConversion` or `GetConversionUnsafe`.
/// Immutable and cheap to copy.
class Conversion {
 public:
  /// The source type the conversion was looked up for.
  const ValueType& From() const { return from_; }
  /// The target type.
  const ValueType& To() const { return to_; }
  /// True when the conversion succeeds for every well-formed value of `From()`.
  bool Safe() const { return safe_; }
  /// Converts `v` (normally of type `From()`) to `To()`; errors carry the element path.
  Expected<TypedValue, ConvertError> operator()(const TypedValue& v) const;

 private:
  friend std::optional<Conversion> MakeConversion(const ValueType&, const ValueType&, bool);
  Conversion(ValueType from, ValueType to, bool safe)
      : from_(std::move(from)), to_(std::move(to)), safe_(safe) {}
  ValueType from_;
  ValueType to_;
  bool safe_;
};

/// The safe conversion from `from` to `to`, or none when there is no safe one.
std::optional<Conversion> GetConversion(const ValueType& from, const ValueType& to);

/// The safe or unsafe conversion from `from` to `to`, or none when the types cannot convert.
std::optional<Conversion> GetConversionUnsafe(const ValueType& from, const ValueType& to);

/// Converts `v` to `to` (unsafe lookup): the result is of type `to` without optional markers,
/// or conforms to it where `to` holds Dynamic; marks stay where they were.
Expected<TypedValue, ConvertError> Convert(const TypedValue& v, const ValueType& to);

/// Whether `Convert(v, to)` gives `v` back as it is: `v` is a value of a type that conforms to
/// `to`. Callers test it first to skip building a conversion result.
inline bool ConvertsAsItIs(const TypedValue& v, const ValueType& to) {
  return !v.IsNoValue() && v.Type().ConformsTo(to);
}

/// The common type of several types and, per input, the conversion to it (absent where the
/// input already equals the result).
struct Unification {
  ValueType Type;
  std::vector<std::optional<Conversion>> Conversions;
};

/// Safe unification of `types`, or none when they have no common type.
std::optional<Unification> Unify(std::span<const ValueType> types);

/// Unification of `types` admitting conversions that can fail for some values, or none.
std::optional<Unification> UnifyUnsafe(std::span<const ValueType> types);

/// The text a conversion of a value of type `got` to `want` would fail with, from the types
/// alone (tuple and object mismatches are described position by position).
std::string MismatchMessage(const ValueType& got, const ValueType& want);

}  // namespace ovpolicy::value
