// Helpers shared by the evaluation of the node kinds: attaching the node and context to
// diagnostics.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <memory>
#include <optional>
#include <string>

#include "value/typed_value.h"
#include "vyr/eval_context.h"
#include "vyr/value_result.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Sets `Expression` to `node` and `EvalContext` to `ctx` (shared; none when `ctx` is null) on
/// every diagnostic of `diags` that names no expression yet; the others keep both fields. Apply
/// it only to diagnostics created in the same call (those of a core operation), never to shared
/// ones.
void SetDiagEvalContext(const Expression& node, vyr::Diagnostics& diags,
                        const vyr::EvalContext* ctx);

/// A new error diagnostic about `expr` evaluated in `ctx`.
vyr::DiagnosticPtr EvalError(std::string summary, std::string detail, vyr::Range subject,
                             std::optional<vyr::Range> context, const Expression& expr,
                             const vyr::EvalContext* ctx);

/// The shared pointer of a context (null for a null `ctx`).
std::shared_ptr<const vyr::EvalContext> SharedContext(const vyr::EvalContext* ctx);

}  // namespace ovpolicy::vyr::vyrsyntax
