// Message texts of policies, with sensitive values hidden.
#pragma once

#include <string>

#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::lang {

/// A message text and the diagnostics of producing it.
struct MessageResult {
  std::string Text;
  vyr::Diagnostics Diags;
};

/// Evaluates the message `expr` again in `ctx` (where it already gave a known, non-null value)
/// and returns its text. A native-syntax template is taken part by part: a part that fails, is
/// unknown or null adds nothing, a part holding a sensitive value anywhere adds
/// "(sensitive value)" whole, any other part its string form. Any other expression gives one
/// text the same way, empty on failure. The diagnostics of every evaluation are returned.
MessageResult EvaluateMessageWithRedaction(const vyr::Expression& expr,
                                           const vyr::EvalContext* ctx);

/// Whether `EvaluateMessageWithRedaction` on `expr` gives, with no diagnostics, the string of a
/// value that `expr` evaluated to without diagnostics, known, not null and without marks: true
/// for a native-syntax template that calls only "core::" functions whose result depends on their
/// arguments alone, which evaluates to the same parts a second time.
bool MessageTextIsItsValue(const vyr::Expression& expr);

}  // namespace ovpolicy::policy::lang
