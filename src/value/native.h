#pragma once

// Thread-safety: safe from any thread; each call writes only the field it is given.
// Storing values into C++ fields (the record decoder's side of conversion).

//
// `NativeCodec<T>` gives the type a value must have to be stored in a T and a `Store` that
// converts the value to that type, then stores it. Records describe themselves with a static
// `Fields()` returning a tuple of `Field(name, &Record::member)`; a `std::optional` field is
// an optional attribute.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/error.h"
#include "value/number.h"
#include "value/path.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// One field of a described record: its attribute name and its member.
template <class R, class M>
struct RecordField {
  std::string_view Name;
  M R::*Member;
};

/// A field of record R named `name` stored in `member`.
template <class R, class M>
constexpr RecordField<R, M> Field(std::string_view name, M R::*member) {
  return {name, member};
}

/// A record type that lists its fields with a static `Fields()`.
template <class T>
concept DescribedRecord = requires {
  T::Fields();
};

template <class T>
struct NativeCodec;

namespace detail {

/// "null value is not allowed" (fixed).
inline constexpr std::string_view kNullNotAllowed = "null value is not allowed";
/// "value must be known" (fixed).
inline constexpr std::string_view kMustBeKnown = "value must be known";
/// The refusal of a marked value by a field that cannot hold marks.
inline constexpr std::string_view kMarkedNotStored = "value has marks, so it cannot be stored";

/// `message` after the path phrase of `path` (the form conversion errors use).
std::string NativeErrorText(const ValuePath& path, std::string_view message);

/// The checks every field but `TypedValue` makes before storing: marks, unknown and (when
/// `nullAllowed` is false) null. An error text, or none.
std::optional<std::string> CheckStorable(const TypedValue& v, const ValuePath& path,
                                         bool nullAllowed);

/// Result of storing: empty on success, else the error text.
using StoreResult = std::optional<std::string>;

}  // namespace detail

/// Text fields hold strings.
template <>
struct NativeCodec<std::string> {
  /// string.
  static ValueType ImpliedType() { return ValueType::String(); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, std::string& out, const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, false)) return e;
    out = v.AsString();
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, std::string& out);
};

/// Bool fields hold bools.
template <>
struct NativeCodec<bool> {
  /// bool.
  static ValueType ImpliedType() { return ValueType::Bool(); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, bool& out, const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, false)) return e;
    out = v.AsBool();
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, bool& out);
};

/// Integer fields hold whole numbers in the int64 range.
template <>
struct NativeCodec<std::int64_t> {
  /// number.
  static ValueType ImpliedType() { return ValueType::Number(); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, std::int64_t& out,
                                     const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, false)) return e;
    Expected<std::int64_t> n = v.AsNumber().ToInt64();
    if (!n) return detail::NativeErrorText(path, n.error().Message());
    out = *n;
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, std::int64_t& out);
};

/// Floating-point fields take the nearest double.
template <>
struct NativeCodec<double> {
  /// number.
  static ValueType ImpliedType() { return ValueType::Number(); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, double& out, const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, false)) return e;
    out = v.AsNumber().ToDoubleNearest();
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, double& out);
};

/// A `TypedValue` field takes any value as it is (null, unknown and marks included).
template <>
struct NativeCodec<TypedValue> {
  /// Dynamic.
  static ValueType ImpliedType() { return ValueType::Dynamic(); }
  /// Stores the value unchanged.
  static detail::StoreResult StoreAt(const TypedValue& v, TypedValue& out, const ValuePath&) {
    out = v;
    return std::nullopt;
  }
  /// Stores `v` unchanged (the no-value is refused).
  static Expected<void, std::string> Store(const TypedValue& v, TypedValue& out);
};

namespace detail {

/// Converts `v` to T's implied type and stores it.
template <class T>
Expected<void, std::string> ConvertAndStore(const TypedValue& v, T& out) {
  Expected<TypedValue, ConvertError> c = Convert(v, NativeCodec<T>::ImpliedType());
  if (!c) return c.error().Text();
  if (StoreResult e = NativeCodec<T>::StoreAt(*c, out, ValuePath())) return *e;
  return {};
}

}  // namespace detail

/// Lists become vectors; a null list stores as empty.
template <class T>
struct NativeCodec<std::vector<T>> {
  /// list of T's type.
  static ValueType ImpliedType() { return ValueType::List(NativeCodec<T>::ImpliedType()); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, std::vector<T>& out,
                                     const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, true)) return e;
    std::vector<T> items;
    if (!v.IsNull()) {
      std::int64_t i = 0;
      for (const Element& e : v.Elements()) {
        T item{};
        if (auto err = NativeCodec<T>::StoreAt(e.Value, item, path.Index(NumberIntVal(i)))) {
          return err;
        }
        items.push_back(std::move(item));
        ++i;
      }
    }
    out = std::move(items);
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, std::vector<T>& out) {
    return detail::ConvertAndStore(v, out);
  }
};

/// Maps become std::maps; a null map stores as empty.
template <class T>
struct NativeCodec<std::map<std::string, T>> {
  /// map of T's type.
  static ValueType ImpliedType() { return ValueType::Map(NativeCodec<T>::ImpliedType()); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, std::map<std::string, T>& out,
                                     const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, true)) return e;
    std::map<std::string, T> items;
    if (!v.IsNull()) {
      for (const Element& e : v.Elements()) {
        std::string_view key = e.Key.AsString();
        T item{};
        if (auto err = NativeCodec<T>::StoreAt(e.Value, item, path.Index(e.Key))) return err;
        items.emplace(key, std::move(item));
      }
    }
    out = std::move(items);
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, std::map<std::string, T>& out) {
    return detail::ConvertAndStore(v, out);
  }
};

/// Optional fields: a null stores as absent.
template <class T>
struct NativeCodec<std::optional<T>> {
  /// T's type.
  static ValueType ImpliedType() { return NativeCodec<T>::ImpliedType(); }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, std::optional<T>& out,
                                     const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, true)) return e;
    if (v.IsNull()) {
      out.reset();
      return std::nullopt;
    }
    T item{};
    if (auto err = NativeCodec<T>::StoreAt(v, item, path)) return err;
    out = std::move(item);
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, std::optional<T>& out) {
    return detail::ConvertAndStore(v, out);
  }
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

/// Described records become objects of their fields; optional fields are optional
/// attributes.
template <DescribedRecord R>
struct NativeCodec<R> {
  /// object of the fields' types.
  static ValueType ImpliedType() {
    std::vector<Attribute> attrs;
    std::vector<std::string> optional;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(std::declval<R&>().*(field.Member))>;
                attrs.push_back({std::string(field.Name), NativeCodec<M>::ImpliedType()});
                if (detail::IsOptional<M>::value) optional.emplace_back(field.Name);
              }(),
              ...);
        },
        R::Fields());
    return ValueType::ObjectWithOptional(std::move(attrs), std::move(optional)).value();
  }
  /// Stores a converted value at `path`.
  static detail::StoreResult StoreAt(const TypedValue& v, R& out, const ValuePath& path) {
    if (auto e = detail::CheckStorable(v, path, false)) return e;
    R record{};
    detail::StoreResult err;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (err) return;
                std::string name(field.Name);
                using M = std::remove_cvref_t<decltype(record.*(field.Member))>;
                err = NativeCodec<M>::StoreAt(v.GetAttr(name), record.*(field.Member),
                                              path.GetAttr(name));
              }(),
              ...);
        },
        R::Fields());
    if (err) return err;
    out = std::move(record);
    return std::nullopt;
  }
  /// Converts `v` and stores it.
  static Expected<void, std::string> Store(const TypedValue& v, R& out) {
    return detail::ConvertAndStore(v, out);
  }
};

}  // namespace ovpolicy::value
