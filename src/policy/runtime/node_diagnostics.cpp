/*
 * Adds policy context to diagnostics: one helper marks errors with the Error evaluate result, the
 * other fills a builder with an expression's range, its evaluation context and policy-set
 * information.
 */
#include "policy/runtime/node_diagnostics.h"

#include "policy/diagnostics/builder.h"

namespace ovpolicy::policy::runtime {

vyr::Diagnostics MergeDiagnostics(vyr::Diagnostics diags) {
  if (!diags.HasErrors()) return diags;
  for (const auto& d : diags) {
    if (d->Severity == vyr::DiagError) {
      // Warnings in a mixed list reach this loop too, so severity is checked per entry.
      diagnostics::ForDiagnostic(d).WithEvaluateResult(types::EvaluateResult::Error);
    }
  }
  return diags;
}

diagnostics::DiagnosticBuilder AboutExpression(diagnostics::DiagnosticBuilder b,
                                               const vyr::ExpressionPtr& expr,
                                               const vyr::EvalContextPtr& ctx,
                                               const framework::File& file) {
  b.WithSubject(expr->Range()).WithExpression(expr, ctx).WithPolicySetInfo(&file);
  return b;
}

}  // namespace ovpolicy::policy::runtime
