#include "policy/schemavalidate/details.h"

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/dedupe.h"

namespace ovpolicy::policy::schemavalidate {

using types::EvaluateResult;

vyr::Diagnostics DetailErrorDiags(const runtime::PolicyEvaluationDetail& detail) {
  vyr::Diagnostics all = detail.Diagnostics;
  for (const auto& block : detail.EnforceResults) all.Extend(block.Diagnostics);
  const bool failed = detail.Result == EvaluateResult::Error;
  vyr::Diagnostics kept;
  for (const auto& d : all) {
    const bool tagged = diagnostics::HasEvaluateResult(*d);
    if (tagged ? diagnostics::EvaluateResultSingle(*d) == EvaluateResult::Error
               : failed && d->Severity == vyr::DiagError) {
      kept.Append(d);
    }
  }
  if (failed && kept.empty()) {
    kept.Append(diagnostics::Error("Policy evaluation failed")
                    .WithDetailf("Policy %q returned Error without an evaluation error diagnostic.",
                                 detail.Address)
                    .WithEvaluateResult(EvaluateResult::Error)
                    .Build());
  }
  return DedupeDiags(kept);
}

vyr::Diagnostics DetailDiagnostics(std::span<const runtime::PolicyEvaluationDetail> details,
                                   const runtime::PolicyTarget& fileTarget,
                                   const std::string& resourceType) {
  vyr::Diagnostics out;
  for (const auto& detail : details) {
    const runtime::PolicyTarget& target =
        detail.Address == runtime::kSystemFileAddress ? fileTarget : detail.Target;
    for (const auto& d : DetailErrorDiags(detail)) out.Append(Attributed(d, target, resourceType));
  }
  return out;
}

}  // namespace ovpolicy::policy::schemavalidate
