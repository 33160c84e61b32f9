// The function map of one evaluation context: absent, or a map that contexts may share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "value/function.h"

namespace ovpolicy::vyr {

/// Functions by full name, namespace included (for instance "core::try").
using FunctionMap = std::map<std::string, std::shared_ptr<const value::Function>, std::less<>>;

/// A function map made once and then only read, with an index of its names by hash: the table
/// that the contexts of many evaluations share, searched once per call they make. What a
/// thread found last at a call's name is kept per thread, by the map's serial number.
/// Thread-safety: immutable once made; safe to share.
class IndexedFunctionMap {
 public:
  /// The map `map` with its index.
  explicit IndexedFunctionMap(FunctionMap map);
  IndexedFunctionMap(const IndexedFunctionMap&) = delete;
  IndexedFunctionMap& operator=(const IndexedFunctionMap&) = delete;

  /// The map.
  const FunctionMap& Map() const { return map_; }
  /// The function named `name` (matched exactly), or null.
  const std::shared_ptr<const value::Function>* Find(std::string_view name) const;

 private:
  FunctionMap map_;
  // Unique in the process: what a thread kept of this map is told apart from what it kept of
  // another map, even one made later at the same address.
  const std::uint64_t serial_;
  // Views of the map's own keys, which never move.
  std::unordered_map<std::string_view, const std::shared_ptr<const value::Function>*> index_;
};

/// An optional function map held by shared pointer, so that many evaluation contexts (one per
/// evaluation) can hold one table without copying it. Reads go through `*` and `->`; writes go
/// through `Mutable`, which copies a map that is shared first.
/// Thread-safety: fill before sharing; then read-only; safe to share.
class FunctionSlot {
 public:
  /// An absent map.
  FunctionSlot() = default;
  /// An absent map.
  FunctionSlot(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  /// A map of its own holding `map`.
  FunctionSlot(FunctionMap map);  // NOLINT(google-explicit-constructor)
  /// Absent when `map` is, else a map of its own holding it.
  FunctionSlot(std::optional<FunctionMap> map);  // NOLINT(google-explicit-constructor)
  /// A slot that shares `map` (absent when null); `Mutable` copies it before a write.
  static FunctionSlot Shared(std::shared_ptr<const FunctionMap> map);
  /// A slot that shares the map of `indexed` (absent when null) and searches it by its index.
  static FunctionSlot Shared(const std::shared_ptr<const IndexedFunctionMap>& indexed);

  /// Whether a map is present.
  bool has_value() const { return map_ != nullptr; }
  /// Whether a map is present.
  explicit operator bool() const { return has_value(); }
  /// The map; present maps only.
  const FunctionMap& operator*() const { return *map_; }
  /// The map; present maps only.
  const FunctionMap* operator->() const { return map_.get(); }
  /// The map for writing, made present (empty) when absent and copied when shared.
  FunctionMap& Mutable();
  /// The map as shared pointer (null when absent), for a slot that shares it.
  const std::shared_ptr<const FunctionMap>& Share() const { return map_; }
  /// The function named `name` in the map (present maps only), or null.
  const std::shared_ptr<const value::Function>* Find(std::string_view name) const;

 private:
  std::shared_ptr<const FunctionMap> map_;
  // The map that `map_` points to when this slot made it and alone may write it.
  FunctionMap* own_ = nullptr;
  // The index of the map when `map_` is an indexed map's, which `map_` keeps alive.
  const IndexedFunctionMap* indexed_ = nullptr;
};

}  // namespace ovpolicy::vyr
