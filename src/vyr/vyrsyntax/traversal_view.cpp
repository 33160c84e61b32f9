#include "vyr/vyrsyntax/traversal_view.h"

#include "errors/fatal.h"

namespace ovpolicy::vyr::vyrsyntax {

StepKind TraversalView::Kind(std::size_t i) const noexcept {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.Kind(i);
  const vyr::Traverser& step = (*Whole())[i];
  if (step.AsRoot() != nullptr) return StepKind::Root;
  if (step.AsAttr() != nullptr) return StepKind::Attr;
  if (step.AsIndex() != nullptr) return StepKind::Index;
  return StepKind::Splat;
}

std::string_view TraversalView::RootName() const {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.RootName();
  return Whole()->RootName();
}

std::string_view TraversalView::Name(std::size_t i) const noexcept {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.Name(i);
  const vyr::Traverser& step = (*Whole())[i];
  if (const auto* root = step.AsRoot()) return root->Name;
  return step.AsAttr()->Name;
}

const value::TypedValue& TraversalView::Key(std::size_t i) const noexcept {
  if (const ScopeTraversalExpr* node = Node()) return node->Steps.Key(i);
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
