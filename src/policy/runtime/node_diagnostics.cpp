#include "policy/runtime/node_diagnostics.h"

#include "policy/diagnostics/builder.h"

namespace ovpolicy::policy::runtime {

vyr::Diagnostics MergeDiagnostics(vyr::Diagnostics diags) {
  if (!diags.HasErrors()) return diags;
  for (const auto& d : diags) {
    if (d->Severity == vyr::DiagError) {
      diagnostics::ForDiagnostic(d).WithEvaluateResult(types::EvaluateResult::Error);
    }
  }
  return diags;
}

}  // namespace ovpolicy::policy::runtime
