// The result of an evaluation, ordered from best to worst.
#pragma once

#include <cstdint>
#include <string_view>

// Thread-safety: constants and stateless functions.
namespace ovpolicy::policy::types {

/// Results rank allow 0 < unknown 1 < deny 2 < error 3 < setup_error 4.
enum class EvaluateResult : std::int32_t {
  Allow = 0,
  Unknown = 1,
  Deny = 2,
  Error = 3,
  SetupError = 4,
};

/// Returns "allow", "unknown", "deny", "error" or "setup_error"; aborts with
/// "unknown policy evaluation result" on any other value.
std::string_view String(EvaluateResult result);

/// Returns the worse of the two results (`current` when they are equal), so that a running
/// result folded with every new one ends as the worst of them.
constexpr EvaluateResult CompareAndSet(EvaluateResult current, EvaluateResult other) {
  return other > current ? other : current;
}

}  // namespace ovpolicy::policy::types
