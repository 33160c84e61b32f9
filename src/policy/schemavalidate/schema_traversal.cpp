/*
 * Turns expressions into traversals and rewrites constant string indexes on objects as attribute
 * steps before they are traversed. `SchemaExpressionRoot` and `SchemaTraversal` both descend from
 * the outermost node to the base; the first yields just the root name, the second all steps.
 * `NormalizeObjectIndexes` walks the actual values, because the right kind of step depends on what
 * has been reached so far. `TraverseNormalized` runs that rewrite and then the real traversal,
 * keeping the diagnostics alone.
 */
#include "policy/schemavalidate/schema_traversal.h"

#include <utility>
#include <vector>

#include "policy/runtime/context.h"
#include "vyr/static_expr.h"
#include "vyr/traverse.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

namespace syn = vyr::vyrsyntax;
using syn::ExprKind;

// The key of an index expression when it evaluates without any context to a known, non-null
// value; keys that need variables or functions give none.
std::optional<value::TypedValue> ConstantKey(const syn::IndexExpr& index) {
  vyr::ValueResult key = index.Key->Value(nullptr);
  if (key.Diags.HasErrors() || !key.Value.IsKnown() || key.Value.IsNull()) return std::nullopt;
  return std::move(key.Value);
}

}  // namespace

bool IsSchemaRoot(std::string_view name) { return name == "attrs" || name == "prior_attrs"; }

// The result can be any root name, such as `local`; testing it with `IsSchemaRoot` is a separate
// step. An index whose key is not constant gives none, even though its root could be named.
std::optional<std::string> SchemaExpressionRoot(const syn::Expression& expr) {
  // A loop, not recursion: chains of indexes and parentheses may be long.
  const syn::Expression* at = &expr;
  for (;;) {
    switch (at->Kind()) {
      case ExprKind::Index: {
        const auto& index = static_cast<const syn::IndexExpr&>(*at);
        if (!ConstantKey(index)) return std::nullopt;
        at = index.Collection.Get();
        break;
      }
      case ExprKind::Parentheses:
        at = static_cast<const syn::ParenthesesExpr&>(*at).Expression.Get();
        break;
      case ExprKind::ScopeTraversal:
        return std::string(static_cast<const syn::ScopeTraversalExpr&>(*at).Steps.RootName());
      // Splats are looked through here, whereas `SchemaTraversal` gives none for them.
      case ExprKind::Splat: at = static_cast<const syn::SplatExpr&>(*at).Source.Get(); break;
      case ExprKind::RelativeTraversal:
        at = static_cast<const syn::RelativeTraversalExpr&>(*at).Source.Get();
        break;
      default: return std::nullopt;
    }
  }
}

// Gives none as soon as a node or key cannot be expressed as a fixed step. For an index by 0 over
// an index by "x" over `attrs.a`, the loop collects 0, then "x", and the end result is
// `attrs.a["x"][0]`.
std::optional<vyr::Traversal> SchemaTraversal(const syn::Expression& expr) {
  // The index steps met on the way down, outermost first; appended in reverse at the base.
  std::vector<vyr::Traverser> indexes;
  const syn::Expression* at = &expr;
  std::optional<vyr::Traversal> base;
  while (!base) {
    switch (at->Kind()) {
      case ExprKind::Index: {
        const auto& index = static_cast<const syn::IndexExpr&>(*at);
        auto key = ConstantKey(index);
        if (!key) return std::nullopt;
        indexes.emplace_back(vyr::TraverseIndex{std::move(*key), index.BracketRange()});
        at = index.Collection.Get();
        break;
      }
      case ExprKind::Parentheses:
        at = static_cast<const syn::ParenthesesExpr&>(*at).Expression.Get();
        break;
      case ExprKind::ScopeTraversal:
        base = static_cast<const syn::ScopeTraversalExpr&>(*at).Traversal();
        break;
      case ExprKind::RelativeTraversal: {
        // The node is converted whole, including its source, so the descent ends here and the
        // index steps gathered so far are appended to that result.
        vyr::AbsTraversalResult abs = vyr::AbsTraversalForExpr(*at);
        if (!abs.Traversal || abs.Diags.HasErrors()) return std::nullopt;
        base = std::move(abs.Traversal);
        break;
      }
      default: return std::nullopt;
    }
  }
  vyr::Traversal::StepList steps(vyr::Traversal::Heap());
  steps.reserve(base->size() + indexes.size());
  steps.insert(steps.end(), base->begin(), base->end());
  steps.insert(steps.end(), std::make_move_iterator(indexes.rbegin()),
               std::make_move_iterator(indexes.rend()));
  return vyr::Traversal(std::move(steps));
}

namespace {

// Whether `NormalizeObjectIndexes` turns `step` into an attribute step where the value is an
// object.
bool IsStringIndex(const vyr::Traverser& step) {
  const vyr::TraverseIndex* index = step.AsIndex();
  return index != nullptr && IsStringKey(index->Key);
}

}  // namespace

// Marked keys do not count, so their steps stay indexes. The conditions also ensure that
// `AsString` is called in this file on known, non-null, unmarked strings.
bool IsStringKey(const value::TypedValue& key) {
  return key.IsKnown() && !key.IsNull() && key.Type() == value::ValueType::String() &&
         !key.IsMarked();
}

bool HasStringIndexes(const vyr::Traversal& t) {
  if (t.size() < 2 || t.IsRelative()) return false;
  // Starts at 1 because step 0 is the root name.
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (IsStringIndex(t[i])) return true;
  }
  return false;
}

vyr::Diagnostics TraverseNormalized(const vyr::Traversal& t, const vyr::EvalContext* ctx) {
  if (!HasStringIndexes(t)) return vyr::TraverseAbs(t, ctx).Diags;
  return vyr::TraverseAbs(NormalizeObjectIndexes(t, ctx), ctx).Diags;
}

// An index becomes an attribute step just where the value reached is an object. With `attrs` an
// object whose `tags` is a map, `attrs["a"]` becomes `attrs.a`, while `attrs.tags["k"]` keeps its
// index.
vyr::Traversal NormalizeObjectIndexes(const vyr::Traversal& t, const vyr::EvalContext* ctx) {
  if (!HasStringIndexes(t)) return t;
  vyr::ValueResult root = vyr::TraverseAbs(vyr::Traversal({t[0]}), ctx);
  // The traversal is returned unchanged, so the caller's own walk meets the same root error and
  // reports it.
  if (root.Diags.HasErrors()) return t;
  vyr::Traversal::StepList out({t[0]}, vyr::Traversal::Heap());
  value::TypedValue current = std::move(root.Value);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const vyr::Traverser& step = t[i];
    const vyr::TraverseIndex* index = step.AsIndex();
    if (IsStringIndex(step) && !runtime::IsInvalid(current) && current.Type().IsObject()) {
      // The new step takes over the range of the index, so it still points at the same source
      // text.
      vyr::TraverseAttr attr{std::string(index->Key.AsString()), index->SrcRange};
      const bool has = current.Type().HasAttribute(attr.Name);
      out.emplace_back(attr);
      if (!has) {
        // Without the attribute there is no value to step into, so the kinds of the later steps
        // cannot be decided and they are copied as they are.
        out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.end());
        return vyr::Traversal(std::move(out));
      }
      current = vyr::TraversalStep(out.back(), current).Value;
      continue;
    }
    out.push_back(step);
    if (step.AsSplat() != nullptr) {
      // A splat step applies to each element; what follows it is kept as it is.
      out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.end());
      return vyr::Traversal(std::move(out));
    }
    // Diagnostics of this step are dropped, since the value serves only to choose later steps;
    // `TraverseNormalized` gets them from its final traversal.
    current = vyr::TraversalStep(step, current).Value;
  }
  return vyr::Traversal(std::move(out));
}

}  // namespace ovpolicy::policy::schemavalidate
