// The function whose call a diagnostic reports as failed.
#pragma once

#include <optional>
#include <string>

#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::diagnostics::snippet {

/// A called function: its name as written (namespace included) and the function as the
/// evaluation context holds it, with its parameters.
struct FunctionCall {
  std::string AbsoluteName;
  vyr::EvalContext::FunctionPtr Function;
};

/// The function of the diagnostic's function-call extra, looked up in the diagnostic's own
/// evaluation context (not its parents); none without the extra, without a context, or when
/// that context does not hold the function.
std::optional<FunctionCall> GetFunctionCall(const vyr::Diagnostic& diag);

}  // namespace ovpolicy::policy::diagnostics::snippet
