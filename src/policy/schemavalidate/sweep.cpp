#include "policy/schemavalidate/sweep.h"

#include <memory>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/schema_traversal.h"
#include "policy/schemavalidate/sweep_walker.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::schemavalidate {

vyr::Diagnostics SweepTraversalList(const std::vector<vyr::Traversal>& traversals,
                                    const vyr::EvalContext* ctx) {
  vyr::Diagnostics out;
  for (const auto& t : traversals) {
    if (t.IsRelative() || !IsSchemaRoot(t.RootName())) continue;
    out.Extend(vyr::TraverseAbs(t, ctx).Diags);
  }
  return out;
}

namespace {

// Only the two schema roots, and no functions: nothing else is resolved here.
vyr::EvalContextPtr SweepContext(const value::TypedValue& attrs,
                                 const value::TypedValue& priorAttrs) {
  return vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"attrs", attrs}, {"prior_attrs", priorAttrs}});
}

// `SweepExpression` in the sweep context `ctx`.
vyr::Diagnostics SweepIn(const vyr::Expression& expr, const vyr::EvalContext* ctx) {
  if (const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(&expr)) {
    SchemaTraversalWalker walker(ctx);
    return vyr::vyrsyntax::Walk(*native, walker);
  }
  return SweepTraversalList(expr.Variables(), ctx);
}

}  // namespace

vyr::Diagnostics SweepExpression(const vyr::ExpressionPtr& expr, const value::TypedValue& attrs,
                                 const value::TypedValue& priorAttrs) {
  if (!expr) return {};
  return SweepIn(*expr, SweepContext(attrs, priorAttrs).get());
}

vyr::Diagnostics SweepPolicyExpressions(const Engine& engine, types::PolicyType kind,
                                        std::string_view label, const value::TypedValue& attrs,
                                        const value::TypedValue& priorAttrs,
                                        const std::string& resourceType) {
  if (!attrs.IsKnown() && attrs.Type().IsDynamic()) return {};
  return SweepExpressionSets(engine.PolicyExpressionsFor(kind, label), attrs, priorAttrs,
                             resourceType);
}

vyr::Diagnostics SweepExpressionSets(const std::vector<PolicyExpressionSet>& sets,
                                     const value::TypedValue& attrs,
                                     const value::TypedValue& priorAttrs,
                                     const std::string& resourceType) {
  if (!attrs.IsKnown() && attrs.Type().IsDynamic()) return {};
  vyr::Diagnostics out;
  // One context for every expression: the sweep only reads it.
  const vyr::EvalContextPtr ctx = SweepContext(attrs, priorAttrs);
  for (const auto& set : sets) {
    for (const auto& expr : set.Expressions) {
      if (!expr) continue;
      // Copies: the tags below must never reach a diagnostic that someone else holds.
      for (const auto& d : SweepIn(*expr, ctx.get()).Clone()) {
        diagnostics::ForDiagnostic(d)
            .WithEvaluateResult(types::EvaluateResult::Error)
            .WithPolicySetInfo(&set.File);
        diagnostics::AddExtra(*d, std::make_shared<AttributionExtra>(set.Target, resourceType));
        out.Append(d);
      }
    }
  }
  return out;
}

}  // namespace ovpolicy::policy::schemavalidate
