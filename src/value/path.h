#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "value/fwd.h"

namespace ovpolicy::value {

namespace detail {
struct PathNode;
}

/// One step of a value path: an attribute name or an index key.
class PathStep {
 public:
  /// An attribute step.
  static PathStep GetAttr(std::string name);
  /// An index step: a number for list and tuple positions, a string for map keys, the element
  /// for sets, `DynamicVal()` for any element.
  static PathStep Index(TypedValue key);
  /// True for an attribute step.
  bool IsGetAttr() const;
  /// The attribute name (empty for an index step).
  const std::string& Name() const;
  /// The index key (the no-value for an attribute step).
  const TypedValue& Key() const;
  /// True for an index step whose key must not be shown (it lies inside a marked value).
  bool KeyHidden() const;
  /// Equal kinds and names by bytes, keys by `RawEquals`.
  bool operator==(const PathStep& other) const;

 private:
  friend class ValuePath;
  explicit PathStep(std::shared_ptr<const detail::PathNode> n) : node_(std::move(n)) {}
  std::shared_ptr<const detail::PathNode> node_;
};

/// An immutable sequence of steps held in a shared persistent list; extending is O(1) and
/// never touches storage shared with another path.
class ValuePath {
 public:
  /// The empty path.
  ValuePath() = default;
  /// This path followed by an attribute step.
  ValuePath GetAttr(std::string name) const;
  /// This path followed by an index step.
  ValuePath Index(TypedValue key) const;
  /// This path followed by an index step whose key is written as a bare `element` in texts.
  ValuePath IndexHidden(TypedValue key) const;
  /// This path followed by `step`.
  ValuePath Append(const PathStep& step) const;
  /// The number of steps.
  std::size_t size() const;
  /// True for the empty path.
  bool empty() const { return node_ == nullptr; }
  /// The steps, first to last.
  std::vector<PathStep> Steps() const;
  /// The last step; MisuseError on the empty path.
  PathStep Last() const;
  /// The path without its last step (the empty path stays empty).
  ValuePath Parent() const;
  /// Steps equal one by one.
  bool operator==(const ValuePath& other) const;
  /// Follows the steps from `v` with `GetAttr` and `Index`; an error for a step that does not
  /// apply.
  Expected<TypedValue, Error> Apply(const TypedValue& v) const;
  /// The phrase used before conversion errors, e.g. `element 0: attribute "a"`.
  std::string ErrorPhrase() const;
  /// A debug form, e.g. `.rules[0].ports`.
  std::string DebugString() const;

 private:
  explicit ValuePath(std::shared_ptr<const detail::PathNode> n) : node_(std::move(n)) {}
  std::shared_ptr<const detail::PathNode> node_;
};

}  // namespace ovpolicy::value
