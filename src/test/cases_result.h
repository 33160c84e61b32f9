// How the evaluation details of one test case become its outcome and diagnostics; the same
// rules serve resource, provider and module cases.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "meta/streams/streams.h"
#include "policy/runtime/detail_store.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"

namespace ovpolicy::test {

/// The result of one case. Only resource cases are ever skipped.
enum class CaseOutcome : int { fail = 0, pass = 1, deferred = 2, skipped = 3 };

/// Wraps one evaluation diagnostic of a case.
using CaseWrapper = std::function<vyr::DiagnosticPtr(const vyr::DiagnosticPtr&)>;

/// What the rules need of the case.
struct CaseRules {
  /// "resource", "provider" or "module".
  std::string_view Kind;
  bool ExpectFailure = false;
  vyr::Range ExpectFailureRange;
  /// The case's `attrs` (may be null) and the range used when a diagnostic points nowhere in it.
  const vyr::Attribute* Attrs = nullptr;
  vyr::Range Fallback;
  CaseWrapper Deny;
  CaseWrapper Failure;
  /// The evaluation stage's text, "plan" or "setup".
  std::string_view Stage;
};

/// Applies the result rules to `details`, appending what they add to `diags`.
CaseOutcome ApplyResultRules(const std::vector<policy::runtime::PolicyEvaluationDetail>& details,
                             const CaseRules& rules, vyr::Diagnostics& diags);

/// Prints an "Info:" block for every enforce result with a message and a range.
void PrintPolicyInfo(const meta::streams::Streams& streams,
                     const std::vector<policy::runtime::PolicyEvaluationDetail>& details);

}  // namespace ovpolicy::test
