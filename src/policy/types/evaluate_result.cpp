/*
 * Turns an evaluation result into its lower-case text by a switch over the five ranks; a value
 * outside them ends in the fatal call.
 */
#include "policy/types/evaluate_result.h"

#include "errors/fatal.h"

namespace ovpolicy::policy::types {

std::string_view String(EvaluateResult result) {
  switch (result) {
    case EvaluateResult::Allow: return "allow";
    case EvaluateResult::Unknown: return "unknown";
    case EvaluateResult::Deny: return "deny";
    case EvaluateResult::Error: return "error";
    case EvaluateResult::SetupError: return "setup_error";
  }
  errors::Fatal("unknown policy evaluation result");
}

}  // namespace ovpolicy::policy::types
