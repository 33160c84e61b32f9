// The values of logged key/value pairs and the kinds that change how a value is written.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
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
  std::int64_t Value;
};
/// An integer written in base 8 ("010").
struct Octal {
  std::int64_t Value;
};
/// An integer written in base 2 ("0b101").
struct Binary {
  std::int64_t Value;
};
/// Text that is always written double-quoted with backslash escapes.
struct Quote {
  std::string Text;
};
/// A format text (the first element) applied to the other elements, printf-style.
struct Format {
  std::vector<Value> Parts;
};
/// The text of a stack trace, written after the entry's line instead of as a pair.
struct CapturedStacktrace {
  std::string Text;
};
/// No value ("<nil>").
struct Absent {};
/// A list of values of mixed kinds (as decoded from JSON).
struct List {
  std::vector<Value> Items;
};
/// A map or object; written in ascending key order whatever the order here.
struct Map {
  std::vector<std::pair<std::string, Value>> Entries;
};
/// A list of texts ("[\"a b\", \"c\"]").
using TextList = std::vector<std::string>;
/// A list of integers ("[1, 2]").
using IntList = std::vector<std::int64_t>;

/// One logged value: a key or the value of a pair. Immutable once built; texts, numbers and
/// truth values are held inline (a short text needs no allocation), the other kinds behind a
/// shared pointer, so building and dropping the values of an entry costs little.
class Value {
 public:
  /// The kinds held behind the shared pointer.
  using Rare =
      std::variant<errors::Error, Quote, Format, CapturedStacktrace, TextList, IntList, List, Map>;

  /// An absent value.
  Value() {}
  /// An absent value.
  Value(std::nullptr_t) {}  // NOLINT: implicit
  /// Text.
  Value(const char* text) : kind_(Kind::Text) { new (&text_) std::string(text); }  // NOLINT
  /// Text.
  Value(std::string text) : kind_(Kind::Text) {
    new (&text_) std::string(std::move(text));
  }  // NOLINT
  /// Text.
  Value(std::string_view text) : kind_(Kind::Text) { new (&text_) std::string(text); }  // NOLINT
  /// Copies (a shared kind shares its immutable contents).
  Value(const Value& o) : kind_(o.kind_) { CopyFrom(o); }
  /// Moves.
  Value(Value&& o) noexcept : kind_(o.kind_) { MoveFrom(std::move(o)); }
  /// Copies.
  Value& operator=(const Value& o) {
    if (this != &o) {
      Destroy();
      kind_ = o.kind_;
      CopyFrom(o);
    }
    return *this;
  }
  /// Moves.
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Destroy();
      kind_ = o.kind_;
      MoveFrom(std::move(o));
    }
    return *this;
  }
  /// Releases the held text or shared kind.
  ~Value() { Destroy(); }
  /// A truth value.
  Value(bool b) : kind_(Kind::Bool) { s_.B = b; }  // NOLINT: implicit
  /// A signed integer of any width.
  template <std::signed_integral I>
  Value(I i) : kind_(Kind::Int) {  // NOLINT: implicit
    s_.I = static_cast<std::int64_t>(i);
  }
  /// An unsigned integer of any width.
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Value(U u) : kind_(Kind::Uint) {  // NOLINT: implicit
    s_.U = static_cast<std::uint64_t>(u);
  }
  /// A floating-point number.
  Value(double d) : kind_(Kind::Double) { s_.D = d; }  // NOLINT: implicit
  /// An integer written in base 16.
  Value(Hex h) : kind_(Kind::Hex) { s_.Hex = h; }  // NOLINT: implicit
  /// An integer written in base 8.
  Value(Octal o) : kind_(Kind::Octal) { s_.Octal = o; }  // NOLINT: implicit
  /// An integer written in base 2.
  Value(Binary b) : kind_(Kind::Binary) { s_.Binary = b; }  // NOLINT: implicit
  /// An absent value.
  Value(Absent) {}  // NOLINT: implicit
  /// A map of names to integers (written as a map).
  template <std::integral I>
  Value(const std::map<std::string, I>& m) : kind_(Kind::Rare) {  // NOLINT: implicit
    Map out;
    out.Entries.reserve(m.size());
    for (const auto& [k, v] : m) out.Entries.emplace_back(k, Value(v));
    new (&rare_) std::shared_ptr<const Rare>(std::make_shared<const Rare>(std::move(out)));
  }
  /// An error (written as its message) or one of the other kinds.
  template <class T>
  requires(std::same_as<T, errors::Error> || std::same_as<T, Quote> || std::same_as<T, Format> ||
           std::same_as<T, CapturedStacktrace> || std::same_as<T, TextList> ||
           std::same_as<T, IntList> || std::same_as<T, List> || std::same_as<T, Map>) Value(T kind)
      : kind_(Kind::Rare) {  // NOLINT: implicit
    new (&rare_) std::shared_ptr<const Rare>(std::make_shared<const Rare>(std::move(kind)));
  }

  /// Calls `f` with the held value: `Absent`, `const std::string&`, `std::int64_t`,
  /// `std::uint64_t`, `double`, `bool`, `Hex`, `Octal`, `Binary` or one of the `Rare` kinds.
  template <class F>
  decltype(auto) Visit(F&& f) const {
    switch (kind_) {
      case Kind::Absent: return f(Absent{});
      case Kind::Text: return f(text_);
      case Kind::Int: return f(s_.I);
      case Kind::Uint: return f(s_.U);
      case Kind::Double: return f(s_.D);
      case Kind::Bool: return f(s_.B);
      case Kind::Hex: return f(s_.Hex);
      case Kind::Octal: return f(s_.Octal);
      case Kind::Binary: return f(s_.Binary);
      case Kind::Rare: break;
    }
    return std::visit(f, *rare_);
  }
  /// Returns the held `T`, or null.
  template <class T>
  const T* GetIf() const {
    if constexpr (std::same_as<T, std::string>) {
      return kind_ == Kind::Text ? &text_ : nullptr;
    } else if constexpr (std::same_as<T, std::int64_t>) {
      return kind_ == Kind::Int ? &s_.I : nullptr;
    } else if constexpr (std::same_as<T, std::uint64_t>) {
      return kind_ == Kind::Uint ? &s_.U : nullptr;
    } else if constexpr (std::same_as<T, double>) {
      return kind_ == Kind::Double ? &s_.D : nullptr;
    } else if constexpr (std::same_as<T, bool>) {
      return kind_ == Kind::Bool ? &s_.B : nullptr;
    } else if constexpr (std::same_as<T, Hex>) {
      return kind_ == Kind::Hex ? &s_.Hex : nullptr;
    } else if constexpr (std::same_as<T, Octal>) {
      return kind_ == Kind::Octal ? &s_.Octal : nullptr;
    } else if constexpr (std::same_as<T, Binary>) {
      return kind_ == Kind::Binary ? &s_.Binary : nullptr;
    } else {
      return kind_ == Kind::Rare ? std::get_if<T>(rare_.get()) : nullptr;
    }
  }
  /// Reports whether the value is text.
  bool IsText() const { return kind_ == Kind::Text; }
  /// Reports whether the value is absent.
  bool IsAbsent() const { return kind_ == Kind::Absent; }

 private:
  enum class Kind : std::uint8_t {
    Absent,
    Text,
    Int,
    Uint,
    Double,
    Bool,
    Hex,
    Octal,
    Binary,
    Rare
  };
  union Scalar {
    std::int64_t I;
    std::uint64_t U;
    double D;
    bool B;
    vyrlog::Hex Hex;
    vyrlog::Octal Octal;
    vyrlog::Binary Binary;
  };

  void Destroy() noexcept {
    if (kind_ == Kind::Text) {
      text_.~basic_string();
    } else if (kind_ == Kind::Rare) {
      rare_.~shared_ptr();
    }
  }
  void CopyFrom(const Value& o) {
    if (kind_ == Kind::Text) {
      new (&text_) std::string(o.text_);
    } else if (kind_ == Kind::Rare) {
      new (&rare_) std::shared_ptr<const Rare>(o.rare_);
    } else {
      s_ = o.s_;
    }
  }
  void MoveFrom(Value&& o) noexcept {
    if (kind_ == Kind::Text) {
      new (&text_) std::string(std::move(o.text_));
    } else if (kind_ == Kind::Rare) {
      new (&rare_) std::shared_ptr<const Rare>(std::move(o.rare_));
    } else {
      s_ = o.s_;
    }
  }

  Kind kind_ = Kind::Absent;
  union {
    Scalar s_{.I = 0};
    std::string text_;
    std::shared_ptr<const Rare> rare_;
  };
};

/// A value's text as a pair writes it, and whether it is raw (written as it stands, never
/// quoted again): empty text, `Quote` values and lists are raw.
struct ValueText {
  std::string Text;
  bool Raw = false;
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
