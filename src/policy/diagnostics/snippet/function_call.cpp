/*
 * Resolves a failed call to its function by taking the name from the diagnostic's extra and using
 * it as the key into the context's function table.
 */
#include "policy/diagnostics/snippet/function_call.h"

#include "vyr/vyrsyntax/function_call_extra.h"

namespace ovpolicy::policy::diagnostics::snippet {

std::optional<FunctionCall> GetFunctionCall(const vyr::Diagnostic& diag) {
  auto extra = vyr::DiagnosticExtra<vyr::vyrsyntax::FunctionCallDiagExtra>(diag);
  if (extra == nullptr) return std::nullopt;
  std::string name = extra->CalledFunctionName();
  if (diag.EvalContext == nullptr || !diag.EvalContext->Functions.has_value()) return std::nullopt;
  const auto& functions = *diag.EvalContext->Functions;
  auto it = functions.find(name);
  if (it == functions.end()) return std::nullopt;
  // `name` can be moved from here because the lookup is finished.
  return FunctionCall{std::move(name), it->second};
}

}  // namespace ovpolicy::policy::diagnostics::snippet
