/*
 * Reduces the evaluation details of a case to one outcome and prints the messages of its enforce
 * blocks. The worst result among the details selects the rule, and the expectation of a failure
 * then decides between pass and fail. Diagnostics are gathered from the details only in the
 * branches that report them, so an allowed case or an expected denial adds none of them.
 */
#include "test/cases_result.h"

#include <string>
#include <string_view>

#include "policy/diagnostics/extras.h"
#include "policy/diagnostics/format.h"
#include "policy/types/evaluate_result.h"
#include "test/wrappers.h"

namespace ovpolicy::test {
namespace {

using policy::types::EvaluateResult;

// For each detail, its own diagnostics come first and those of its enforce blocks follow, so the
// output keeps the order of evaluation details.
vyr::Diagnostics evaluationDiagnostics(
    const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  vyr::Diagnostics out;
  for (const auto& d : details) {
    out.Extend(d.Diagnostics);
    for (const auto& e : d.EnforceResults) out.Extend(e.Diagnostics);
  }
  return out;
}

vyr::DiagnosticPtr missingExpectedFailure(const CaseRules& rules, const char* detail) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Missing expected failure", detail,
                             rules.ExpectFailureRange);
}

}  // namespace

CaseOutcome ApplyResultRules(const std::vector<policy::runtime::PolicyEvaluationDetail>& details,
                             const CaseRules& rules, vyr::Diagnostics& diags) {
  // Starting at Allow makes an empty list count as all policies passed. The comparison relies on
  // the enumerators being declared in rising severity: Allow with Deny gives Deny, Deny with Error
  // gives Error.
  EvaluateResult worst = EvaluateResult::Allow;
  for (const auto& d : details) {
    if (d.Result > worst) worst = d.Result;
  }
  switch (worst) {
    case EvaluateResult::Allow:
      if (!rules.ExpectFailure) return CaseOutcome::pass;
      diags.Append(missingExpectedFailure(
          rules, "This test case was expected to fail, but all policies passed."));
      return CaseOutcome::fail;
    case EvaluateResult::Unknown: {
      // Only a Deny satisfies an expected failure; a deferred evaluation has not denied anything
      // yet.
      if (rules.ExpectFailure) {
        diags.Append(missingExpectedFailure(
            rules,
            "This test case was expected to fail, but policy evaluation was deferred instead."));
        return CaseOutcome::fail;
      }
      const vyr::Diagnostics evaluated = evaluationDiagnostics(details);
      // At the setup stage unknown values are a normal result, so the diagnostics pass through
      // unwrapped. At other stages the same result fails the case and each diagnostic is wrapped.
      if (rules.Stage == "setup") {
        diags.Extend(evaluated);
        return CaseOutcome::deferred;
      }
      for (const auto& d : evaluated) {
        diags.Append(WrapDeferredDiagnostic(d, rules.Attrs, rules.Kind, rules.Fallback));
      }
      return CaseOutcome::fail;
    }
    case EvaluateResult::Deny:
      if (rules.ExpectFailure) return CaseOutcome::pass;
      for (const auto& d : evaluationDiagnostics(details)) {
        // Untagged diagnostics are kept, tagged ones only if their tag is Deny. The tag may be
        // read only after HasEvaluateResult confirms there is one.
        if (!policy::diagnostics::HasEvaluateResult(*d) ||
            policy::diagnostics::EvaluateResultSingle(*d) == EvaluateResult::Deny) {
          diags.Append(rules.Deny(d));
        }
      }
      return CaseOutcome::fail;
    case EvaluateResult::Error:
      // Reached even when a failure was expected, as an error is no denial. All diagnostics are
      // wrapped here, including those of details that merely denied.
      for (const auto& d : evaluationDiagnostics(details)) diags.Append(rules.Failure(d));
      return CaseOutcome::fail;
    case EvaluateResult::SetupError: break;
  }
  // Reached for SetupError or a value outside the enumeration. The diagnostic is a warning, yet
  // the case still fails.
  diags.Append(vyr::MakeDiagnostic(
      vyr::DiagWarning, "Unexpected evaluation result",
      policy::diagnostics::Sprintf("Got unexpected evaluation result: %s. This is a bug in the "
                                   "policy evaluator; please file a bug report.",
                                   std::string(policy::types::String(worst)))));
  return CaseOutcome::fail;
}

void PrintPolicyInfo(const meta::streams::Streams& streams,
                     const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  for (const auto& d : details) {
    for (const auto& e : d.EnforceResults) {
      // Both are required: the range is dereferenced below to print the file and line.
      if (e.Message.empty() || !e.Range) continue;
      // The address is looked for only once there is a line to print it in.
      const auto colon = d.Address.rfind(':');
      // Keeps what follows the last colon, so "a:b:c" prints as "c"; an address without a colon is
      // printed whole.
      const std::string_view address = colon == std::string::npos
                                           ? std::string_view(d.Address)
                                           : std::string_view(d.Address).substr(colon + 1);
      (void)streams.PrintOutput("   [bold]Info:[reset]");
      (void)streams.PrintOutputf(
          "     on %s line %d, in %s:", streams.RelativePath(e.Range->Filename.Str()),
          static_cast<std::int64_t>(e.Range->Start.Line), address);
      (void)streams.PrintOutputf("    %s", e.Message);
    }
  }
}

}  // namespace ovpolicy::test
