// Canonical text forms of policy diagnostics and policy evaluation details for case files.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "policy/runtime/detail_store.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::casetest {

/// "extras: KIND(ARGS) ...", outermost extra first: `result(R)`, `policyset("NAME", "DIR")`,
/// `attribute(PATH)` (the path's debug form), `other` for an extra of another kind; "extras:
/// none" without extras.
std::string FormatPolicyExtras(const vyr::Diagnostic& diag);

/// The lines of each diagnostic as `FormatDiagnostics` writes them, each followed by its
/// extras line, every line behind `indent`.
std::vector<std::string> FormatPolicyDiagnostics(const vyr::Diagnostics& diags,
                                                 std::string_view indent = "");

/// The lines of one detail: `detail ADDRESS result=R target=KIND "LABEL" "NAME" file="F"
/// set="S" level=L|none def=RANGE|none`, then per block `  enforce[I] result=R passed=BOOL
/// message="M" range=RANGE|none snippet=LINE:START-END|none` with its diagnostics four spaces
/// in, then the policy's own diagnostics two spaces in.
std::vector<std::string> FormatPolicyDetail(const policy::runtime::PolicyEvaluationDetail& d);

/// The lines of every detail, in the order given.
std::vector<std::string> FormatPolicyDetails(
    std::span<const policy::runtime::PolicyEvaluationDetail> details);

}  // namespace ovpolicy::casetest
