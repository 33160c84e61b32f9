/*
 * Ties diagnostics to the expression and context they arose in, through shared pointers that keep
 * both alive as long as the diagnostic. New errors get the two at creation; existing ones are
 * filled in later, where no expression is named.
 */
#include "vyr/vyrsyntax/eval_support.h"

#include <utility>

namespace ovpolicy::vyr::vyrsyntax {

std::shared_ptr<const vyr::EvalContext> SharedContext(const vyr::EvalContext* ctx) {
  if (ctx == nullptr) return nullptr;
  return ctx->Share();
}

void SetDiagEvalContext(const Expression& node, vyr::Diagnostics& diags,
                        const vyr::EvalContext* ctx) {
  std::shared_ptr<const vyr::Expression> self;
  std::shared_ptr<const vyr::EvalContext> sctx;
  for (const auto& d : diags) {
    if (d->Expression) continue;
    // `self` alone shows whether both were fetched, since `sctx` stays null for a null `ctx`.
    if (!self) {
      self = SharedNode(node);
      sctx = SharedContext(ctx);
    }
    d->Expression = self;
    d->EvalContext = sctx;
  }
}

vyr::DiagnosticPtr EvalError(std::string summary, std::string detail, vyr::Range subject,
                             std::optional<vyr::Range> context, const Expression& expr,
                             const vyr::EvalContext* ctx) {
  auto d = vyr::MakeDiagnostic(vyr::DiagError, std::move(summary), std::move(detail),
                               std::move(subject), std::move(context));
  d->Expression = SharedNode(expr);
  d->EvalContext = SharedContext(ctx);
  return d;
}

}  // namespace ovpolicy::vyr::vyrsyntax
