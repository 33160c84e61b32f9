// A read-only view of the steps of a traversal, held whole or packed in a tree node.
#pragma once

// Thread-safety: a view of immutable steps; safe to share while they live.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "value/typed_value.h"
#include "vyr/range.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/step_pack.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The steps of a `vyr::Traversal` or of a scope traversal node, read the same way without
/// copying either: one word, which must not outlive what it views.
class TraversalView {
 public:
  /// A view of nothing, to be assigned another view before any use.
  TraversalView() noexcept = default;
  /// A view of `t`.
  TraversalView(const vyr::Traversal& t) noexcept  // NOLINT(google-explicit-constructor)
      : word_(reinterpret_cast<std::uintptr_t>(&t)) {}
  /// A view of the steps of `node`.
  explicit TraversalView(const ScopeTraversalExpr& node) noexcept
      : word_(reinterpret_cast<std::uintptr_t>(&node) | kNode) {}

  /// The number of steps.
  std::size_t size() const noexcept {  // NOLINT(readability-identifier-naming)
    return IsNode() ? Node()->Steps.size() : Whole()->size();
  }
  /// Reports whether there are no steps.
  bool empty() const noexcept { return size() == 0; }  // NOLINT(readability-identifier-naming)
  /// The kind of step `i`.
  StepKind Kind(std::size_t i) const noexcept {
    return IsNode() ? Node()->Steps.Kind(i) : WholeKind(i);
  }
  /// Reports whether the traversal is empty or does not start with a root step.
  bool IsRelative() const noexcept { return empty() || Kind(0) != StepKind::Root; }
  /// The name of the root step; aborts for a relative traversal.
  std::string_view RootName() const {
    return IsNode() ? Node()->Steps.RootName() : std::string_view(Whole()->RootName());
  }
  /// The name of root or attribute step `i`.
  std::string_view Name(std::size_t i) const noexcept {
    return IsNode() ? Node()->Steps.Name(i) : WholeName(i);
  }
  /// The key of index step `i`.
  const value::TypedValue& Key(std::size_t i) const noexcept {
    return IsNode() ? Node()->Steps.Key(i) : WholeKey(i);
  }
  /// The range from the first step's to the last's (`vyr::Traversal::SourceRange`).
  vyr::Range SourceRange() const;
  /// Step `i` as a `vyr::Traverser`.
  vyr::Traverser Step(std::size_t i) const;
  /// The traversal as a `vyr::Traversal` on the heap.
  vyr::Traversal Build() const;
  /// The traversal viewed, when the view is of a `vyr::Traversal`; else null.
  const vyr::Traversal* Whole() const noexcept {
    return IsNode() ? nullptr : reinterpret_cast<const vyr::Traversal*>(word_);
  }
  /// The node viewed, when the view is of a node's steps; else null.
  const ScopeTraversalExpr* Node() const noexcept {
    return IsNode() ? reinterpret_cast<const ScopeTraversalExpr*>(word_ & ~kNode) : nullptr;
  }

 private:
  static constexpr std::uintptr_t kNode = 1;  // both kinds of object are at least 8-aligned
  bool IsNode() const noexcept { return (word_ & kNode) != 0; }
  // Kind, Name and Key of a view of a `vyr::Traversal`.
  StepKind WholeKind(std::size_t i) const noexcept;
  std::string_view WholeName(std::size_t i) const noexcept;
  const value::TypedValue& WholeKey(std::size_t i) const noexcept;
  std::uintptr_t word_ = 0;
};

}  // namespace ovpolicy::vyr::vyrsyntax
