// Helpers the filter and enforce nodes share for their diagnostics.
#pragma once

#include "policy/diagnostics/builder.h"
#include "policy/runtime/framework/file.h"
#include "policy/types/evaluate_result.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime {

/// Tags every error of `diags` with the result error when at least one of them is an error;
/// warnings are left as they are. Returns `diags`.
vyr::Diagnostics MergeDiagnostics(vyr::Diagnostics diags);

/// `b` about `expr`: the expression's range as subject, the expression and the evaluation context
/// it was evaluated in, and the policy-set information of `file`.
diagnostics::DiagnosticBuilder AboutExpression(diagnostics::DiagnosticBuilder b,
                                               const vyr::ExpressionPtr& expr,
                                               const vyr::EvalContextPtr& ctx,
                                               const framework::File& file);

}  // namespace ovpolicy::policy::runtime
