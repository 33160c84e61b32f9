/*
 * Reads steps from either form behind the view: the `Whole` helpers serve a `vyr::Traversal` only,
 * while the last three methods try `Node()` first and fall back to `Whole()`.
 */
#include "vyr/vyrsyntax/traversal_view.h"

namespace ovpolicy::vyr::vyrsyntax {

StepKind TraversalView::WholeKind(std::size_t i) const noexcept {
  const vyr::Traverser& step = (*Whole())[i];
  if (step.AsRoot() != nullptr) return StepKind::Root;
  if (step.AsAttr() != nullptr) return StepKind::Attr;
  if (step.AsIndex() != nullptr) return StepKind::Index;
  // A splat is not tested for: it is what remains after the other three.
  return StepKind::Splat;
}

std::string_view TraversalView::WholeName(std::size_t i) const noexcept {
  const vyr::Traverser& step = (*Whole())[i];
  if (const auto* root = step.AsRoot()) return root->Name;
  // Step `i` must be a root or attribute; `AsAttr()` is null for other kinds.
  return step.AsAttr()->Name;
}

const value::TypedValue& TraversalView::WholeKey(std::size_t i) const noexcept {
  return (*Whole())[i].AsIndex()->Key;
}

vyr::Range TraversalView::SourceRange() const {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.SourceRange(*node);
  return Whole()->SourceRange();
}

vyr::Traverser TraversalView::Step(std::size_t i) const {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.Step(i, *node);
  return (*Whole())[i];
}

vyr::Traversal TraversalView::Build() const {
  if (const ScopeTraversalExpr* node = Node()) return node->Traversal();
  return *Whole();
}

}  // namespace ovpolicy::vyr::vyrsyntax
