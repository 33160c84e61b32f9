#include "test/cases_result.h"

#include <string>

#include "policy/diagnostics/extras.h"
#include "policy/diagnostics/format.h"
#include "policy/types/evaluate_result.h"
#include "test/wrappers.h"

namespace ovpolicy::test {
namespace {

using policy::types::EvaluateResult;

vyr::Diagnostics evaluationDiagnostics(
    const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  vyr::Diagnostics out;
  for (const auto& d : details) {
    out.Extend(d.Diagnostics);
    for (const auto& e : d.EnforceResults) out.Extend(e.Diagnostics);
  }
  return out;
}

vyr::DiagnosticPtr missingExpectedFailure(const caseRules& rules, const char* detail) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Missing expected failure", detail,
                             rules.expectFailureRange);
}

}  // namespace

caseOutcome applyResultRules(const std::vector<policy::runtime::PolicyEvaluationDetail>& details,
                             const caseRules& rules, vyr::Diagnostics& diags) {
  EvaluateResult worst = EvaluateResult::Allow;
  for (const auto& d : details) {
    if (d.Result > worst) worst = d.Result;
  }
  switch (worst) {
    case EvaluateResult::Allow:
      if (!rules.expectFailure) return caseOutcome::pass;
      diags.Append(missingExpectedFailure(
          rules, "This test case was expected to fail, but all policies passed."));
      return caseOutcome::fail;
    case EvaluateResult::Unknown: {
      if (rules.expectFailure) {
        diags.Append(missingExpectedFailure(
            rules,
            "This test case was expected to fail, but policy evaluation was deferred instead."));
        return caseOutcome::fail;
      }
      const vyr::Diagnostics evaluated = evaluationDiagnostics(details);
      if (rules.stage == "setup") {
        diags.Extend(evaluated);
        return caseOutcome::deferred;
      }
      for (const auto& d : evaluated) {
        diags.Append(wrapDeferredDiagnostic(d, rules.attrs, rules.kind, rules.fallback));
      }
      return caseOutcome::fail;
    }
    case EvaluateResult::Deny:
      if (rules.expectFailure) return caseOutcome::pass;
      for (const auto& d : evaluationDiagnostics(details)) {
        if (!policy::diagnostics::HasEvaluateResult(*d) ||
            policy::diagnostics::EvaluateResultSingle(*d) == EvaluateResult::Deny) {
          diags.Append(rules.deny(d));
        }
      }
      return caseOutcome::fail;
    case EvaluateResult::Error:
      for (const auto& d : evaluationDiagnostics(details)) diags.Append(rules.failure(d));
      return caseOutcome::fail;
    case EvaluateResult::SetupError: break;
  }
  diags.Append(vyr::MakeDiagnostic(
      vyr::DiagWarning, "Unexpected evaluation result",
      policy::diagnostics::Sprintf("Got unexpected evaluation result: %s. This is a bug in the "
                                   "policy evaluator; please file a bug report.",
                                   std::string(policy::types::String(worst)))));
  return caseOutcome::fail;
}

void printPolicyInfo(const meta::streams::Streams& streams,
                     const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  for (const auto& d : details) {
    const auto colon = d.Address.rfind(':');
    const std::string address =
        colon == std::string::npos ? d.Address : d.Address.substr(colon + 1);
    for (const auto& e : d.EnforceResults) {
      if (e.Message.empty() || !e.Range) continue;
      (void)streams.PrintOutput("   [bold]Info:[reset]");
      (void)streams.PrintOutputf(
          "     on %s line %d, in %s:", streams.RelativePath(e.Range->Filename.str()),
          static_cast<std::int64_t>(e.Range->Start.Line), address);
      (void)streams.PrintOutputf("    %s", e.Message);
    }
  }
}

}  // namespace ovpolicy::test
