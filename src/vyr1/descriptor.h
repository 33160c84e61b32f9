// Declarative descriptions of the targets that the legacy decoder fills: one descriptor per
// C++ type, giving its kind and, for records, the fields with their names and tags.
//
// A record type describes itself with a static `LegacyFields()`:
//
//   struct Mirror {
//     std::string url;
//     std::optional<std::vector<std::string>> include;
//     static std::vector<vyr1::FieldDescriptor> LegacyFields() {
//       return {vyr1::Field("URL", "url", &Mirror::url),
//               vyr1::Field("Include", "include", &Mirror::include)};
//     }
//   };
//
// Every other type maps to its kind by `DescriptorOf`: bool, int (32-bit), long long (the
// default integer), std::int64_t, float, double, std::string, Dynamic, ast::NodePtr,
// std::map<std::string, T> and std::optional of it, std::vector<T> and std::optional of it,
// std::shared_ptr<T>. 8- and 16-bit and unsigned integers, std::complex and std::array have
// kinds too; the decoder refuses them.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vyr1/ast/node.h"
#include "vyr1/dynamic.h"

// Thread-safety: descriptors are immutable once built, safe to share.
namespace ovpolicy::vyr1 {

/// The kind of a target: how the decoder fills it.
enum class Kind {
  Bool,
  Int,
  Int32,
  Int64,
  Float32,
  Float64,
  String,
  Dynamic,
  Node,
  Map,
  Pointer,
  List,
  Record,
  // Kinds that can be described but are not decoded.
  Int8,
  Int16,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Complex64,
  Complex128,
  Array,
};

/// Returns the kind's name as error texts print it ("string", "slice", "struct", "int8", ...).
std::string_view KindName(Kind kind);

struct Descriptor;
/// Returns the descriptor of a type; fields and containers refer to their element types this
/// way, so that a record may hold lists of itself.
using DescriptorFn = const Descriptor& (*)();

/// One field of a record.
struct FieldDescriptor {
  std::string Name;       // the field's own name
  std::string Tag;        // its decoder tag: "KEY[,OPTION]", "-", or empty
  bool Embedded = false;  // a record placed in the outer record without a name of its own
  bool Settable = true;   // false for fields the decoder must leave alone
  DescriptorFn Type = nullptr;
  std::function<void*(void*)> Access;  // the field inside a record object
};

/// The description of one C++ type. The operations work on objects of that type.
struct Descriptor {
  vyr1::Kind Kind = vyr1::Kind::Bool;
  DescriptorFn Elem = nullptr;          // map value, pointed-to type, list element
  std::vector<FieldDescriptor> Fields;  // records

  void* (*Create)() = nullptr;  // a new zero value
  void (*Destroy)(void*) = nullptr;
  void (*Copy)(void* dst, const void* src) = nullptr;
  void (*Move)(void* dst, void* src) = nullptr;

  bool (*Present)(const void*) = nullptr;                // maps and lists: there is a container
  void (*MakeEmpty)(void*) = nullptr;                    // maps and lists: an empty container
  void* (*Lookup)(void*, const std::string&) = nullptr;  // maps: the element or null
  void (*Put)(void*, const std::string&, void* elem) = nullptr;  // maps: moves elem in
  void (*Append)(void*, void* elem) = nullptr;                   // lists: moves elem in
  void (*Point)(void*, void* elem) = nullptr;                    // pointers: a new element
};

template <class T>
const Descriptor& DescriptorOf();

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void SetValueOps(Descriptor& d) {
  d.Create = [] { return static_cast<void*>(new T()); };
  d.Destroy = [](void* p) { delete static_cast<T*>(p); };
  d.Copy = [](void* dst, const void* src) { *static_cast<T*>(dst) = *static_cast<const T*>(src); };
  d.Move = [](void* dst, void* src) { *static_cast<T*>(dst) = std::move(*static_cast<T*>(src)); };
}

template <class T>
Descriptor Plain(Kind kind) {
  Descriptor d;
  d.Kind = kind;
  SetValueOps<T>(d);
  return d;
}

// C is std::map<std::string, E> or std::optional of it.
template <class C, class E>
Descriptor MapOf() {
  Descriptor d = Plain<C>(Kind::Map);
  d.Elem = &DescriptorOf<E>;
  using M = std::map<std::string, E>;
  if constexpr (IsOptional<C>::value) {
    d.Present = [](const void* p) { return static_cast<const C*>(p)->has_value(); };
    d.MakeEmpty = [](void* p) { static_cast<C*>(p)->emplace(); };
  } else {
    d.Present = [](const void*) { return true; };
    d.MakeEmpty = [](void* p) { static_cast<C*>(p)->clear(); };
  }
  static constexpr auto get = [](void* p) -> M& {
    if constexpr (IsOptional<C>::value) {
      return **static_cast<C*>(p);
    } else {
      return *static_cast<C*>(p);
    }
  };
  d.Lookup = [](void* p, const std::string& key) -> void* {
    M& m = get(p);
    auto it = m.find(key);
    return it == m.end() ? nullptr : static_cast<void*>(&it->second);
  };
  d.Put = [](void* p, const std::string& key, void* elem) {
    get(p)[key] = std::move(*static_cast<E*>(elem));
  };
  return d;
}

// C is std::vector<E> or std::optional of it.
template <class C, class E>
Descriptor ListOf() {
  Descriptor d = Plain<C>(Kind::List);
  d.Elem = &DescriptorOf<E>;
  if constexpr (IsOptional<C>::value) {
    d.Present = [](const void* p) { return static_cast<const C*>(p)->has_value(); };
    d.MakeEmpty = [](void* p) { static_cast<C*>(p)->emplace(); };
    d.Append = [](void* p, void* elem) {
      (*static_cast<C*>(p))->push_back(std::move(*static_cast<E*>(elem)));
    };
  } else {
    d.Present = [](const void*) { return true; };
    d.MakeEmpty = [](void* p) { static_cast<C*>(p)->clear(); };
    d.Append = [](void* p, void* elem) {
      static_cast<C*>(p)->push_back(std::move(*static_cast<E*>(elem)));
    };
  }
  return d;
}

template <class T>
struct Describe;

template <class T>
concept HasLegacyFields = requires {
  { T::LegacyFields() } -> std::convertible_to<std::vector<FieldDescriptor>>;
};

}  // namespace detail

/// Returns the descriptor of T (built once, then shared).
template <class T>
const Descriptor& DescriptorOf() {
  static const Descriptor d = detail::Describe<T>::Make();
  return d;
}

/// A field of record R with its own name, its tag and where it lives.
template <class R, class M>
FieldDescriptor Field(std::string name, std::string tag, M R::*member) {
  FieldDescriptor f;
  f.Name = std::move(name);
  f.Tag = std::move(tag);
  f.Type = &DescriptorOf<M>;
  f.Access = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
  return f;
}

/// An embedded field: a record (or, wrongly, any other type) placed without a name of its own.
template <class R, class M>
FieldDescriptor Embedded(std::string name, std::string tag, M R::*member) {
  FieldDescriptor f = Field(std::move(name), std::move(tag), member);
  f.Embedded = true;
  return f;
}

/// A field the decoder must never set (one that is private to its record).
inline FieldDescriptor Hidden(FieldDescriptor f) {
  f.Settable = false;
  return f;
}

namespace detail {

template <class T>
struct Describe {
  static Descriptor Make() {
    if constexpr (HasLegacyFields<T>) {
      Descriptor d = Plain<T>(Kind::Record);
      d.Fields = T::LegacyFields();
      return d;
    } else {
      static_assert(sizeof(T) == 0, "no legacy decoder descriptor for this type");
    }
  }
};

#define OVPOLICY_VYR1_PLAIN(TYPE, KIND)                    \
  template <>                                              \
  struct Describe<TYPE> {                                  \
    static Descriptor Make() { return Plain<TYPE>(KIND); } \
  }
OVPOLICY_VYR1_PLAIN(bool, Kind::Bool);
OVPOLICY_VYR1_PLAIN(long long, Kind::Int);
OVPOLICY_VYR1_PLAIN(std::int32_t, Kind::Int32);
OVPOLICY_VYR1_PLAIN(std::int64_t, Kind::Int64);
OVPOLICY_VYR1_PLAIN(float, Kind::Float32);
OVPOLICY_VYR1_PLAIN(double, Kind::Float64);
OVPOLICY_VYR1_PLAIN(std::string, Kind::String);
OVPOLICY_VYR1_PLAIN(Dynamic, Kind::Dynamic);
OVPOLICY_VYR1_PLAIN(ast::NodePtr, Kind::Node);
OVPOLICY_VYR1_PLAIN(std::int8_t, Kind::Int8);
OVPOLICY_VYR1_PLAIN(std::int16_t, Kind::Int16);
OVPOLICY_VYR1_PLAIN(unsigned long long, Kind::Uint);
OVPOLICY_VYR1_PLAIN(std::uint8_t, Kind::Uint8);
OVPOLICY_VYR1_PLAIN(std::uint16_t, Kind::Uint16);
OVPOLICY_VYR1_PLAIN(std::uint32_t, Kind::Uint32);
OVPOLICY_VYR1_PLAIN(std::uint64_t, Kind::Uint64);
OVPOLICY_VYR1_PLAIN(std::complex<float>, Kind::Complex64);
OVPOLICY_VYR1_PLAIN(std::complex<double>, Kind::Complex128);
#undef OVPOLICY_VYR1_PLAIN

static_assert(!std::is_same_v<long long, std::int64_t>, "the default integer needs its own type");
static_assert(!std::is_same_v<unsigned long long, std::uint64_t>, "uint needs its own type");

template <class E>
struct Describe<std::map<std::string, E>> {
  static Descriptor Make() { return MapOf<std::map<std::string, E>, E>(); }
};
template <class E>
struct Describe<std::optional<std::map<std::string, E>>> {
  static Descriptor Make() { return MapOf<std::optional<std::map<std::string, E>>, E>(); }
};
template <class E>
struct Describe<std::vector<E>> {
  static Descriptor Make() { return ListOf<std::vector<E>, E>(); }
};
template <class E>
struct Describe<std::optional<std::vector<E>>> {
  static Descriptor Make() { return ListOf<std::optional<std::vector<E>>, E>(); }
};
template <class E>
struct Describe<std::shared_ptr<E>> {
  static Descriptor Make() {
    Descriptor d = Plain<std::shared_ptr<E>>(Kind::Pointer);
    d.Elem = &DescriptorOf<E>;
    d.Present = [](const void* p) { return *static_cast<const std::shared_ptr<E>*>(p) != nullptr; };
    d.Point = [](void* p, void* elem) {
      *static_cast<std::shared_ptr<E>*>(p) = std::make_shared<E>(std::move(*static_cast<E*>(elem)));
    };
    return d;
  }
};
template <class E, std::size_t N>
struct Describe<std::array<E, N>> {
  static Descriptor Make() {
    Descriptor d = Plain<std::array<E, N>>(Kind::Array);
    d.Elem = &DescriptorOf<E>;
    return d;
  }
};

}  // namespace detail

}  // namespace ovpolicy::vyr1
