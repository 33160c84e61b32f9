// Reading JSON objects into records: each member goes to the field its key names exactly, else
// to a field whose name equals it under simple case folding; a later member for the same field
// replaces an earlier one. Unknown keys are ignored, a missing or null member leaves its field
// as it is, and a value of the wrong JSON type is an error that names the key's path.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "jsondoc/document.h"

// Thread-safety: stateless functions.
namespace ovpolicy::jsondoc {

/// Where a value sits in its document: a chain of keys and indexes, made into text
/// ("versions[0].os") only for a message.
struct Path {
  const Path* Parent = nullptr;
  std::string_view Key;   // a member's key, or
  std::size_t Index = 0;  // an element's index when `IsIndex`
  bool IsIndex = false;
  /// The text form; "" for the document itself.
  std::string String() const;
  /// The path of member `k` below this one.
  Path Member(std::string_view k) const { return Path{this, k, 0, false}; }
  /// The path of element `i` below this one.
  Path Element(std::size_t i) const { return Path{this, {}, i, true}; }
};

/// Reads one member's value; `path` names it in messages.
using FieldReader = std::function<std::optional<errors::Error>(const Value& v, const Path& path)>;

/// A field of a record: its key and how to read its value.
struct Field {
  std::string_view Key;  // usually a literal; must outlive the field
  FieldReader Read;
};

/// `cannot read "PATH": expected WANT, found TYPE` ("the document" for the empty path).
errors::Error TypeError(const Path& path, Type want, Type found);

/// Reads the members of object `v` into `fields`; null leaves them alone, another type is an
/// error.
std::optional<errors::Error> ReadObject(const Value& v, const Path& path,
                                        std::span<const Field> fields);

/// A string field.
Field Text(std::string_view key, std::string* out);

/// A list field whose elements are read by `elem`, called as elem(value, path, T&).
template <class T, class F>
Field List(std::string_view key, std::vector<T>* out, F elem);

/// A map field (an object of any keys, taken exactly) whose values are read by `elem`, called
/// as elem(value, path, T&).
template <class T, class F>
Field Map(std::string_view key, std::map<std::string, T>* out, F elem);

/// Reads an array into `out`, each element with elem(value, path, T&) (null changes nothing).
template <class T, class F>
std::optional<errors::Error> ReadList(const Value& v, const Path& path, std::vector<T>& out,
                                      const F& elem) {
  if (v.Type == Type::Null) return std::nullopt;
  if (v.Type != Type::Array) return TypeError(path, Type::Array, v.Type);
  out.clear();
  out.reserve(v.Items.size());
  for (std::size_t i = 0; i < v.Items.size(); ++i) {
    T item{};
    if (auto err = elem(v.Items[i], path.Element(i), item)) return err;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

template <class T, class F>
Field List(std::string_view key, std::vector<T>* out, F elem) {
  return Field{key, [out, elem](const Value& v, const Path& path) {
                 return ReadList<T>(v, path, *out, elem);
               }};
}

template <class T, class F>
Field Map(std::string_view key, std::map<std::string, T>* out, F elem) {
  return Field{key, [out, elem](const Value& v, const Path& path) -> std::optional<errors::Error> {
                 if (v.Type == Type::Null) return std::nullopt;
                 if (v.Type != Type::Object) return TypeError(path, Type::Object, v.Type);
                 out->clear();
                 for (const auto& [k, mv] : v.Members) {
                   T item{};
                   if (auto err = elem(mv, path.Member(k), item)) return err;
                   (*out)[k] = std::move(item);
                 }
                 return std::nullopt;
               }};
}

}  // namespace ovpolicy::jsondoc
