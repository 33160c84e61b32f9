// What the policy evaluation modes share: the host callbacks a case declares and its context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "casetest/casefile.h"
#include "policy/lang/callbacks.h"
#include "vyr/eval_context.h"

namespace ovpolicy::casetest {

/// The callbacks of a `callbacks` section, or the first problem with it.
struct CaseCallbacks {
  policy::lang::Callbacks Callbacks;
  std::optional<std::string> Error;
};

/// Reads one mock per line (blank lines and lines starting with `#` are skipped):
/// `resources|datasource TYPE = VALUE` (VALUE in the notation of `vars`), `... TYPE error "TEXT"`
/// (the host's error) or `... TYPE echo` (the object `{type, attrs}` as received). TYPE `*`
/// matches every type without a line of its own; any other type gets `no mock for "TYPE"`.
/// A section makes both callbacks present; without one (`section` null) neither is.
CaseCallbacks ParseCaseCallbacks(const Section* section);

/// The context of a policy mode: the policy function table with the case's callbacks and the
/// variables of the `vars` section (evaluated with that table).
struct PolicyCaseContext {
  std::shared_ptr<vyr::EvalContext> Ctx;
  std::optional<std::string> Error;
};

/// Builds the context of `file`, whose mode takes no arguments.
PolicyCaseContext MakePolicyCaseContext(const CaseFile& file);

}  // namespace ovpolicy::casetest
