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
enum class caseOutcome : int { fail = 0, pass = 1, deferred = 2, skipped = 3 };

/// Wraps one evaluation diagnostic of a case.
using caseWrapper = std::function<vyr::DiagnosticPtr(const vyr::DiagnosticPtr&)>;

/// What the rules need of the case.
struct caseRules {
  /// "resource", "provider" or "module".
  std::string_view kind;
  bool expectFailure = false;
  vyr::Range expectFailureRange;
  /// The case's `attrs` (may be null) and the range used when a diagnostic points nowhere in it.
  const vyr::Attribute* attrs = nullptr;
  vyr::Range fallback;
  caseWrapper deny;
  caseWrapper failure;
  /// The evaluation stage's text, "plan" or "setup".
  std::string_view stage;
};

/// Applies the result rules to `details`, appending what they add to `diags`.
caseOutcome applyResultRules(const std::vector<policy::runtime::PolicyEvaluationDetail>& details,
                             const caseRules& rules, vyr::Diagnostics& diags);

/// Prints an "Info:" block for every enforce result with a message and a range.
void printPolicyInfo(const meta::streams::Streams& streams,
                     const std::vector<policy::runtime::PolicyEvaluationDetail>& details);

}  // namespace ovpolicy::test
