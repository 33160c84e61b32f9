#include "policy/schemavalidate/sweep.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/runtime/expression_refs.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/reads.h"
#include "policy/schemavalidate/schema_traversal.h"
#include "policy/schemavalidate/sweep_walker.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/walk.h"
#include "workpool/pool.h"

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

// `SweepExpression` in the sweep context `ctx`, whose clean references `clean` notes (when not
// null).
vyr::Diagnostics SweepIn(const vyr::Expression& expr, const vyr::EvalContext* ctx,
                         CleanReferences* clean = nullptr) {
  if (const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(&expr)) {
    SchemaTraversalWalker walker(ctx, clean);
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

namespace {

// The sweep of `sets[begin, end)`, with a context of its own.
vyr::Diagnostics SweepRange(const std::vector<PolicyExpressionSet>& sets, std::size_t begin,
                            std::size_t end, const value::TypedValue& attrs,
                            const value::TypedValue& priorAttrs, const std::string& resourceType) {
  vyr::Diagnostics out;
  // One context for every expression: the sweep only reads it.
  const vyr::EvalContextPtr ctx = SweepContext(attrs, priorAttrs);
  CleanReferences clean;
  std::vector<const runtime::ExpressionRefs*> known;
  for (std::size_t i = begin; i < end; ++i) {
    const PolicyExpressionSet& set = sets[i];
    known.clear();
    if (set.Policy) PolicyExpressionRefs(*set.Policy, known);
    for (const auto& expr : set.Expressions) {
      if (!expr) continue;
      // Every reference the walk could check is among the expression's variables: one that
      // reads no schema root has nothing to sweep.
      auto refs = std::find_if(known.begin(), known.end(), [&](const runtime::ExpressionRefs* r) {
        return r->Expr().get() == expr.get();
      });
      if (refs != known.end() && !ReadsSchemaRoot((*refs)->Variables())) continue;
      // Copies: the tags below must never reach a diagnostic that someone else holds.
      for (const auto& d : SweepIn(*expr, ctx.get(), &clean).Clone()) {
        diagnostics::ForDiagnostic(d)
            .WithEvaluateResult(types::EvaluateResult::Error)
            .WithPolicySetInfo(set.File);
        diagnostics::AddExtra(*d, std::make_shared<AttributionExtra>(set.Target, resourceType));
        out.Append(d);
      }
    }
  }
  return out;
}

}  // namespace

vyr::Diagnostics SweepExpressionSets(const std::vector<PolicyExpressionSet>& sets,
                                     const value::TypedValue& attrs,
                                     const value::TypedValue& priorAttrs,
                                     const std::string& resourceType) {
  if (!attrs.IsKnown() && attrs.Type().IsDynamic()) return {};
  const std::size_t tasks = std::min(kSweepTasks, sets.size() / kSweepChunk);
  if (tasks <= 1) return SweepRange(sets, 0, sets.size(), attrs, priorAttrs, resourceType);
  // Even slices, each on a pooled thread of its own but the first; joined in slice order.
  std::vector<vyr::Diagnostics> slices(tasks);
  auto bound = [&](std::size_t k) { return sets.size() * k / tasks; };
  {
    std::vector<workpool::Task> threads;
    threads.reserve(tasks - 1);
    for (std::size_t k = 1; k < tasks; ++k) {
      threads.emplace_back([&, k] {
        slices[k] = SweepRange(sets, bound(k), bound(k + 1), attrs, priorAttrs, resourceType);
      });
    }
    slices[0] = SweepRange(sets, 0, bound(1), attrs, priorAttrs, resourceType);
  }  // joins the tasks
  vyr::Diagnostics out;
  for (auto& slice : slices) out.Extend(slice);
  return out;
}

}  // namespace ovpolicy::policy::schemavalidate
