#include "policy/schemavalidate/sweep_walker.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "policy/schemavalidate/schema_traversal.h"
#include "vyr/static_expr.h"
#include "vyr/traverse.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

namespace syn = vyr::vyrsyntax;

// The node classes the sweep tells apart; every other class is `Other`.
enum class NodeClass { Other, Call, Scope, Index, Splat, ScopeTraversal, RelativeTraversal };

// The class of a node of dynamic type `type`, by comparing type names. A mismatch costs a
// comparison of the texts, so the answer for each type seen is kept below.
NodeClass ClassOfType(const std::type_info& type) {
  if (type == typeid(syn::FunctionCallExpr)) return NodeClass::Call;
  if (type == typeid(syn::ChildScope)) return NodeClass::Scope;
  if (type == typeid(syn::IndexExpr)) return NodeClass::Index;
  if (type == typeid(syn::SplatExpr)) return NodeClass::Splat;
  if (type == typeid(syn::ScopeTraversalExpr)) return NodeClass::ScopeTraversal;
  if (type == typeid(syn::RelativeTraversalExpr)) return NodeClass::RelativeTraversal;
  return NodeClass::Other;
}

// The class of `node`'s exact type (every class compared is final), found once per type
// information object and thread: a node tree holds a few classes many times over.
NodeClass ClassOf(const syn::Node& node) {
  static_assert(std::is_final_v<syn::FunctionCallExpr> && std::is_final_v<syn::ChildScope> &&
                std::is_final_v<syn::IndexExpr> && std::is_final_v<syn::SplatExpr> &&
                std::is_final_v<syn::ScopeTraversalExpr> &&
                std::is_final_v<syn::RelativeTraversalExpr>);
  constexpr std::size_t kKept = 32;
  thread_local std::array<std::pair<const std::type_info*, NodeClass>, kKept> kept{};
  thread_local std::size_t count = 0;
  const std::type_info* type = &typeid(node);
  for (std::size_t i = 0; i < count; ++i) {
    if (kept[i].first == type) return kept[i].second;
  }
  const NodeClass c = ClassOfType(*type);
  if (count < kKept) kept[count++] = {type, c};
  return c;
}

// Calls whose arguments may fail on purpose; compared by their full name only.
bool IsGuard(const syn::Node& node, NodeClass c) {
  if (c != NodeClass::Call) return false;
  const auto& call = static_cast<const syn::FunctionCallExpr&>(node);
  return call.Name == "core::try" || call.Name == "core::can";
}

}  // namespace

vyr::Diagnostics SchemaTraversalWalker::Enter(const syn::Node& node) {
  const NodeClass c = ClassOf(node);
  if (IsGuard(node, c)) {
    ++guardDepth_;
    return {};
  }
  if (guardDepth_ > 0) return {};
  switch (c) {
    case NodeClass::Scope:
      localNames_.push_back(static_cast<const syn::ChildScope&>(node).LocalNames.get());
      return {};
    case NodeClass::Index:
    case NodeClass::Splat:
      return ValidateTypedExpression(static_cast<const syn::Expression&>(node));
    case NodeClass::ScopeTraversal:
      return CheckTraversal(static_cast<const syn::ScopeTraversalExpr&>(node).Traversal);
    case NodeClass::RelativeTraversal: {
      const auto& rel = static_cast<const syn::RelativeTraversalExpr&>(node);
      vyr::AbsTraversalResult abs = vyr::AbsTraversalForExpr(rel);
      if (!abs.Traversal) return ValidateTypedExpression(rel);
      return CheckTraversal(*abs.Traversal);
    }
    case NodeClass::Call:
    case NodeClass::Other: return {};
  }
  return {};
}

vyr::Diagnostics SchemaTraversalWalker::Exit(const syn::Node& node) {
  const NodeClass c = ClassOf(node);
  if (IsGuard(node, c)) {
    --guardDepth_;
  } else if (c == NodeClass::Scope && guardDepth_ == 0) {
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

vyr::Diagnostics SchemaTraversalWalker::CheckTraversal(const vyr::Traversal& t) {
  if (t.IsRelative() || !IsSchemaRoot(t.RootName()) || IsLocal(t.RootName())) return {};
  return AppendDiagnostics(TraverseNormalized(t, eval_));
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
