#include "policy/schemavalidate/sweep_walker.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "policy/schemavalidate/schema_traversal.h"
#include "vyr/static_expr.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/step_pack_eval.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

namespace syn = vyr::vyrsyntax;

template <class T>
const T* Exactly(const syn::Node& node) {
  return syn::NodeAs<T>(node);
}

// Calls whose arguments may fail on purpose; compared by their full name only.
bool IsGuard(const syn::Node& node) {
  const auto* call = Exactly<syn::FunctionCallExpr>(node);
  return call != nullptr && (call->Name == "core::try" || call->Name == "core::can");
}

}  // namespace

vyr::Diagnostics SchemaTraversalWalker::Enter(const syn::Node& node) {
  if (IsGuard(node)) {
    ++guardDepth_;
    return {};
  }
  if (guardDepth_ > 0) return {};
  if (const auto* scope = Exactly<syn::ChildScope>(node)) {
    localNames_.push_back(scope->LocalNames.get());
    return {};
  }
  if (Exactly<syn::IndexExpr>(node) != nullptr || Exactly<syn::SplatExpr>(node) != nullptr) {
    return ValidateTypedExpression(static_cast<const syn::Expression&>(node));
  }
  if (const auto* ref = Exactly<syn::ScopeTraversalExpr>(node)) {
    return CheckTraversal(syn::TraversalView(*ref));
  }
  if (const auto* rel = Exactly<syn::RelativeTraversalExpr>(node)) {
    vyr::AbsTraversalResult abs = vyr::AbsTraversalForExpr(*rel);
    if (!abs.Traversal) return ValidateTypedExpression(*rel);
    return CheckTraversal(*abs.Traversal);
  }
  return {};
}

vyr::Diagnostics SchemaTraversalWalker::Exit(const syn::Node& node) {
  if (IsGuard(node)) {
    --guardDepth_;
  } else if (Exactly<syn::ChildScope>(node) != nullptr && guardDepth_ == 0) {
    localNames_.pop_back();
  }
  return {};
}

bool SchemaTraversalWalker::IsLocal(const std::string& name) const {
  for (const auto* names : localNames_) {
    if (names->count(name) != 0) return true;
  }
  return false;
}

std::string CleanReferences::KeyOf(vyr::vyrsyntax::TraversalView t) {
  if (t.IsRelative()) return {};
  std::string key(t.RootName());
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t.Kind(i) != syn::StepKind::Attr) return {};
    key += '\0';
    key += t.Name(i);
  }
  return key;
}

vyr::Diagnostics SchemaTraversalWalker::CheckTraversal(vyr::vyrsyntax::TraversalView t) {
  if (t.IsRelative() || !IsSchemaRoot(t.RootName()) || IsLocal(std::string(t.RootName()))) {
    return {};
  }
  // A reference of names alone reports what the names and the context make of it: once
  // clean, every later one of the same names is clean too.
  std::string key = clean_ != nullptr ? CleanReferences::KeyOf(t) : std::string();
  if (!key.empty() && clean_->Contains(key)) return {};
  vyr::Diagnostics diags = Resolve(t);
  if (!key.empty() && diags.empty()) clean_->Add(std::move(key));
  return AppendDiagnostics(diags);
}

vyr::Diagnostics SchemaTraversalWalker::Resolve(vyr::vyrsyntax::TraversalView t) const {
  const vyr::Traversal* whole = t.Whole();
  if (whole != nullptr) return TraverseNormalized(*whole, eval_);
  // A node's steps without string keys, whose root is found, are applied from the list
  // itself, as `TraverseNormalized` would apply them; anything else is built into a traversal.
  const syn::ScopeTraversalExpr& node = *t.Node();
  bool stringKeys = false;
  for (std::size_t i = 1; i < t.size() && !stringKeys; ++i) {
    stringKeys = t.Kind(i) == syn::StepKind::Index && IsStringKey(t.Key(i));
  }
  if (!stringKeys && eval_ != nullptr) {
    if (const value::TypedValue* root = eval_->LookupVariable(t.RootName())) {
      return syn::ApplySteps(node.Steps, 1, *root, node).Diags;
    }
  }
  return TraverseNormalized(t.Build(), eval_);
}

vyr::Diagnostics SchemaTraversalWalker::ValidateTypedExpression(const syn::Expression& expr) {
  std::optional<std::string> root = SchemaExpressionRoot(expr);
  if (!root || !IsSchemaRoot(*root) || IsLocal(*root)) return {};
  if (std::optional<vyr::Traversal> t = SchemaTraversal(expr)) {
    return AppendDiagnostics(TraverseNormalized(*t, eval_));
  }
  // A splat over a schema root: its element steps are checked by evaluating it.
  return AppendDiagnostics(expr.Value(eval_).Diags);
}

vyr::Diagnostics SchemaTraversalWalker::AppendDiagnostics(const vyr::Diagnostics& diags) {
  vyr::Diagnostics out;
  for (const auto& d : diags) {
    std::string key = d->Summary;
    key += '\0';
    key += d->Detail;
    if (d->Subject) {
      key += '\0';
      key += d->Subject->String();
    }
    if (seen_.insert(std::move(key)).second) out.Append(d);
  }
  return out;
}

}  // namespace ovpolicy::policy::schemavalidate
