// The values of logged key/value pairs and the kinds that change how a value is written.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/error.h"

namespace ovpolicy::vyrlog {

class Value;

/// An integer written in base 16 ("0xff"); a negative one as its 64-bit two's complement.
struct Hex {
  std::int64_t value;
};
/// An integer written in base 8 ("010").
struct Octal {
  std::int64_t value;
};
/// An integer written in base 2 ("0b101").
struct Binary {
  std::int64_t value;
};
/// Text that is always written double-quoted with backslash escapes.
struct Quote {
  std::string text;
};
/// A format text (the first element) applied to the other elements, printf-style.
struct Format {
  std::vector<Value> parts;
};
/// The text of a stack trace, written after the entry's line instead of as a pair.
struct CapturedStacktrace {
  std::string text;
};
/// No value ("<nil>").
struct Absent {};
/// A list of values of mixed kinds (as decoded from JSON).
struct List {
  std::vector<Value> items;
};
/// A map or object; written in ascending key order whatever the order here.
struct Map {
  std::vector<std::pair<std::string, Value>> entries;
};
/// A list of texts ("[\"a b\", \"c\"]").
using TextList = std::vector<std::string>;
/// A list of integers ("[1, 2]").
using IntList = std::vector<std::int64_t>;

/// One logged value: a key or the value of a pair. Immutable once built, cheap to build from
/// literals (short texts need no allocation).
class Value {
 public:
  using Variant = std::variant<Absent, std::string, std::int64_t, std::uint64_t, double, bool,
                               errors::Error, Hex, Octal, Binary, Quote, Format,
                               CapturedStacktrace, TextList, IntList, List, Map>;

  /// An absent value.
  Value() = default;
  /// An absent value.
  Value(std::nullptr_t) {}  // NOLINT: implicit
  /// Text.
  Value(const char* text) : v_(std::in_place_type<std::string>, text) {}  // NOLINT: implicit
  /// Text.
  Value(std::string text) : v_(std::move(text)) {}  // NOLINT: implicit
  /// Text.
  Value(std::string_view text) : v_(std::in_place_type<std::string>, text) {}  // NOLINT
  /// A truth value.
  Value(bool b) : v_(b) {}  // NOLINT: implicit
  /// A signed integer of any width.
  template <std::signed_integral I>
  Value(I i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT: implicit
  /// An unsigned integer of any width.
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  Value(U u) : v_(static_cast<std::uint64_t>(u)) {}  // NOLINT: implicit
  /// A floating-point number.
  Value(double d) : v_(d) {}  // NOLINT: implicit
  /// An error, written as its message.
  Value(errors::Error e) : v_(std::move(e)) {}  // NOLINT: implicit
  /// A map of names to integers (written as a map).
  template <std::integral I>
  Value(const std::map<std::string, I>& m) {  // NOLINT: implicit
    Map out;
    out.entries.reserve(m.size());
    for (const auto& [k, v] : m) out.entries.emplace_back(k, Value(v));
    v_ = std::move(out);
  }
  /// One of the other kinds.
  template <class T>
    requires(std::same_as<T, Hex> || std::same_as<T, Octal> || std::same_as<T, Binary> ||
             std::same_as<T, Quote> || std::same_as<T, Format> ||
             std::same_as<T, CapturedStacktrace> || std::same_as<T, Absent> ||
             std::same_as<T, TextList> || std::same_as<T, IntList> || std::same_as<T, List> ||
             std::same_as<T, Map>)
  Value(T kind) : v_(std::move(kind)) {}  // NOLINT: implicit

  /// The held alternative.
  const Variant& variant() const { return v_; }
  /// Returns the held `T`, or null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  /// Reports whether the value is text.
  bool IsText() const { return std::holds_alternative<std::string>(v_); }

 private:
  Variant v_;
};

/// A value's text as a pair writes it, and whether it is raw (written as it stands, never
/// quoted again): empty text, `Quote` values and lists are raw.
struct ValueText {
  std::string text;
  bool raw = false;
};

/// Returns the text of `v` in a plain line.
ValueText RenderValue(const Value& v);

/// Returns the text of a key: text unchanged, any other kind in its value text.
std::string RenderKey(const Value& key);

/// Applies a `Format` value's format text to its arguments (%v %s %d %q %x %X %o %b %t %f %e
/// %g and %%); verbs without an argument give "%!v(MISSING)", arguments left over
/// "%!(EXTRA ...)".
std::string ApplyFormat(const Format& f);

/// The shortest decimal that reads back as `d`, in exponent form ("1e+06") when the exponent
/// of its first digit is below -4 or at least 6.
std::string FormatDouble(double d);

}  // namespace ovpolicy::vyrlog
