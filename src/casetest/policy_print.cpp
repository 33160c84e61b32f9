/*
 * Turns policy diagnostics and evaluation details into lines of text for comparison in case files.
 * The shared diagnostic printer does the general part and calls back here for one extras line per
 * diagnostic. A detail becomes a head line, then its enforce blocks with their diagnostics, then
 * its own diagnostics; lists of details are joined in the order given.
 */
#include "casetest/policy_print.h"

#include <memory>

#include "casetest/escape.h"
#include "casetest/print.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/policy_type.h"

namespace ovpolicy::casetest {
namespace {

namespace pd = policy::diagnostics;

std::string RangeOrNone(const std::optional<vyr::Range>& r) {
  return r ? FormatRange(*r) : std::string("none");
}

}  // namespace

std::string FormatPolicyExtras(const vyr::Diagnostic& diag) {
  std::string out = "extras:";
  // Walks the chain of wrapped extras from the outside in. A result that wraps a policy set gives
  // "extras: result(...) policyset(...)", while " none" appears only when the diagnostic has no
  // extra at all.
  vyr::ExtraPtr extra = diag.Extra;
  if (!extra) return out + " none";
  while (extra) {
    // The casts are tried in order and the first match names the extra, so an object matching two
    // kinds would be printed once, as the earlier one.
    if (const auto* r = dynamic_cast<const pd::Result*>(extra.get())) {
      out += " result(" + std::string(policy::types::String(r->EvaluateResult)) + ")";
    } else if (const auto* p = dynamic_cast<const pd::PolicySetMeta*>(extra.get())) {
      out += " policyset(" + QuoteBytes(p->Name) + ", " + QuoteBytes(p->Path) + ")";
    } else if (const auto* a = dynamic_cast<const pd::Attribute*>(extra.get())) {
      out += " attribute(" + a->Path.DebugString() + ")";
    } else if (const auto* at =
                   dynamic_cast<const policy::schemavalidate::Attribution*>(extra.get())) {
      const auto& t = at->PolicyTarget();
      out += " attribution(" + policy::types::String(t.Type) + ", " + QuoteBytes(t.Label) + ", " +
             QuoteBytes(t.Name) + ", " + QuoteBytes(at->ConcreteResourceType()) + ")";
    } else {
      out += " other";
    }
    // Unwrapping is tested apart from the kind, so an extra printed as "other" still leads on to
    // what it wraps. An extra without this interface ends the loop.
    const auto* wrapper = dynamic_cast<const vyr::DiagnosticExtraUnwrapper*>(extra.get());
    extra = wrapper ? wrapper->UnwrapDiagnosticExtra() : nullptr;
  }
  return out;
}

std::vector<std::string> FormatPolicyDiagnostics(const vyr::Diagnostics& diags,
                                                 std::string_view indent) {
  // FormatPolicyExtras is passed as the trailer, which puts its line directly after each
  // diagnostic's detail text, behind the same indent.
  return FormatDiagnostics(diags, indent, FormatPolicyExtras);
}

std::vector<std::string> FormatPolicyDetail(const policy::runtime::PolicyEvaluationDetail& d) {
  std::string head = "detail " + d.Address;
  head += " result=" + std::string(policy::types::String(d.Result));
  head += " target=" + policy::types::String(d.Target.Type) + " " + QuoteBytes(d.Target.Label) +
          " " + QuoteBytes(d.Target.Name);
  head += " file=" + QuoteBytes(d.File) + " set=" + QuoteBytes(d.PolicySetName);
  // The enforcement level is optional; "none" keeps the field present, so every head line has the
  // same fields in the same order.
  head += " level=" + (d.PolicySetEnforcement
                           ? std::string(policy::types::String(*d.PolicySetEnforcement))
                           : std::string("none"));
  head += " def=" + RangeOrNone(d.DefRange);
  std::vector<std::string> out{head};
  for (const auto& b : d.EnforceResults) {
    std::string line = "  enforce[" + std::to_string(b.EnforceIndex) + "]";
    line += " result=" + std::string(policy::types::String(b.Result));
    line += std::string(" passed=") + (b.ConditionPassed ? "true" : "false");
    line += " message=" + QuoteBytes(b.Message);
    line += " range=" + RangeOrNone(b.Range);
    line += " snippet=";
    if (b.Snippet) {
      line += std::to_string(b.Snippet->StartLine) + ":" +
              std::to_string(b.Snippet->HighlightStartOffset) + "-" +
              std::to_string(b.Snippet->HighlightEndOffset);
    } else {
      line += "none";
    }
    out.push_back(std::move(line));
    // These lines follow their own block's line, indented by four spaces, so they can't be
    // mistaken for the policy's own diagnostics, which get two.
    for (auto& l : FormatPolicyDiagnostics(b.Diagnostics, "    ")) out.push_back(std::move(l));
  }
  for (auto& l : FormatPolicyDiagnostics(d.Diagnostics, "  ")) out.push_back(std::move(l));
  return out;
}

std::vector<std::string> FormatPolicyDetails(
    std::span<const policy::runtime::PolicyEvaluationDetail> details) {
  std::vector<std::string> out;
  for (const auto& d : details) {
    for (auto& l : FormatPolicyDetail(d)) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace ovpolicy::casetest
