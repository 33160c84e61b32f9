#include "policy/diagnostics/extras.h"

namespace ovpolicy::policy::diagnostics {

vyr::Diagnostic& AddExtra(vyr::Diagnostic& diag, std::shared_ptr<Wrapper> extra) {
  if (diag.Extra != nullptr) extra->Wrap(diag.Extra);
  diag.Extra = std::move(extra);
  return diag;
}

std::optional<value::ValuePath> GetAttribute(const vyr::Diagnostic& diag) {
  if (auto attr = vyr::DiagnosticExtra<Attribute>(diag)) return attr->Path;
  return std::nullopt;
}

bool HasEvaluateResult(const vyr::Diagnostic& diag) {
  return vyr::DiagnosticExtra<Result>(diag) != nullptr;
}

types::EvaluateResult EvaluateResultSingle(const vyr::Diagnostic& diag) {
  if (auto result = vyr::DiagnosticExtra<Result>(diag)) return result->EvaluateResult;
  return types::EvaluateResult::Deny;
}

}  // namespace ovpolicy::policy::diagnostics
