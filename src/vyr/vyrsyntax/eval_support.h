// Helpers shared by the evaluation of the node kinds: attaching the node and context to
// diagnostics, and the per-context current element of splat placeholders.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "value/value.h"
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

/// Stores `v` as the current element of `sym` for context `ctx` (by identity), replacing any
/// value stored for it; aborts for a null `ctx`. Prefer `AnonSymbolBinding`.
void AnonSymbolSetValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx,
                        value::TypedValue v);
/// Removes the current element of `sym` for `ctx`, if any; aborts for a null `ctx`.
void AnonSymbolClearValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx);
/// The current element of `sym` for `ctx`, or the unknown value of the dynamic type when none
/// is stored (or `ctx` is null).
value::TypedValue AnonSymbolValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx);

/// The current element of a splat placeholder for one context while the binding lives: `Set`
/// stores a value and the destructor removes it, so no early return or exception leaves an
/// entry keyed by a context that may go away.
class AnonSymbolBinding {
 public:
  /// A binding of `sym` in `ctx` (not null); stores nothing yet.
  AnonSymbolBinding(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx)
      : sym_(sym), ctx_(ctx) {}
  AnonSymbolBinding(const AnonSymbolBinding&) = delete;
  AnonSymbolBinding& operator=(const AnonSymbolBinding&) = delete;
  /// Removes the stored value, if one was set.
  ~AnonSymbolBinding();
  /// Stores `v` as the current element.
  void Set(value::TypedValue v);

 private:
  const AnonSymbolExpr& sym_;
  const vyr::EvalContext* ctx_;
  bool set_ = false;
};

}  // namespace ovpolicy::vyr::vyrsyntax
