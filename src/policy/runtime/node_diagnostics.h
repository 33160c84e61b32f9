// Helpers the filter and enforce nodes share for their diagnostics.
#pragma once

#include "policy/types/evaluate_result.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::runtime {

/// Tags every error of `diags` with the result error when at least one of them is an error;
/// warnings are left as they are. Returns `diags`.
vyr::Diagnostics MergeDiagnostics(vyr::Diagnostics diags);

}  // namespace ovpolicy::policy::runtime
