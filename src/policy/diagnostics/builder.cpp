/*
 * Fills in one diagnostic through chained calls and hangs typed extras on it as a linked chain,
 * newest outermost. The factory functions create the diagnostic or take an existing one, the
 * setters change it in place, and the result can be fetched or appended to a list. Plain fields
 * are simply overwritten, while the evaluation result is merged with one already on the chain,
 * copying links where needed so that other diagnostics sharing them see no change.
 */
#include "policy/diagnostics/builder.h"

#include <memory>
#include <vector>

#include "errors/fatal.h"
#include "policy/diagnostics/extras.h"

namespace ovpolicy::policy::diagnostics {

DiagnosticBuilder& DiagnosticBuilder::WithDetail(std::string detail) {
  diag_->Detail = std::move(detail);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithSubject(const vyr::Range& range) {
  diag_->Subject = range;
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithContext(const vyr::Range& range) {
  diag_->Context = range;
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithExpression(vyr::ExpressionPtr expr,
                                                     vyr::EvalContextPtr ctx) {
  diag_->Expression = std::move(expr);
  diag_->EvalContext = std::move(ctx);
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithAttribute(const std::optional<value::ValuePath>& path) {
  if (!path.has_value()) return *this;
  auto extra = std::make_shared<Attribute>();
  extra->Path = *path;
  AddExtra(*diag_, std::move(extra));
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithPolicySetInfo(const runtime::framework::File* file) {
  if (file == nullptr) return *this;
  auto extra = std::make_shared<PolicySetMeta>();
  extra->Name = file->PolicySetName;
  extra->Path = file->PolicySetDirPath;
  AddExtra(*diag_, std::move(extra));
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithEvaluateResult(types::EvaluateResult result) {
  // The extras above the first `Result`, outermost first; all of this package's kind.
  std::vector<const Unwrapper*> above;
  // This pointer and those in `above` do not own what they point to. The chain is kept alive by
  // `diag_->Extra`, so that field must not be replaced until they are no longer used.
  const Result* found = nullptr;
  for (vyr::ExtraPtr cur = diag_->Extra; cur != nullptr;) {
    found = AsResult(*cur);
    if (found != nullptr) break;
    const Unwrapper* ours = AsUnwrapper(*cur);
    if (ours == nullptr) {
      // An extra of another package that cannot be copied: a new `Result` on top, holding
      // the raised result, hides the one below it.
      if (auto below = vyr::DiagnosticExtra<Result>(*diag_)) {
        result = types::CompareAndSet(below->EvaluateResult, result);
      }
      break;
    }
    above.push_back(ours);
    cur = ours->Next;
  }
  // Reached with an empty chain, a chain without a result, or one where a foreign extra ended the
  // walk.
  if (found == nullptr) {
    auto extra = std::make_shared<Result>();
    extra->EvaluateResult = result;
    AddExtra(*diag_, std::move(extra));
    return *this;
  }
  types::EvaluateResult raised = types::CompareAndSet(found->EvaluateResult, result);
  // Nothing got worse, for example Deny on top of Error, so the chain is left as it is and no copy
  // is made.
  if (raised == found->EvaluateResult) return *this;
  // Copy on write: the chain may be shared with other diagnostics, so it is copied down to
  // the `Result` and the copies are linked in; the extras below it stay shared.
  auto copy = std::make_shared<Result>(*found);
  copy->EvaluateResult = raised;
  std::shared_ptr<Unwrapper> chain = std::move(copy);
  // Relinks from the inside out. With Attribute over PolicySetMeta over Result, the copy of
  // PolicySetMeta is wrapped around the new Result first, then the copy of Attribute around that,
  // which keeps the old order.
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    std::shared_ptr<Unwrapper> link = (*it)->Clone();
    link->Wrap(std::move(chain));
    chain = std::move(link);
  }
  diag_->Extra = std::move(chain);
  return *this;
}

// The list is taken by value, so a caller that passes an lvalue keeps its own list at its old
// length.
vyr::Diagnostics DiagnosticBuilder::Append(vyr::Diagnostics diags) const {
  diags.Append(diag_);
  return diags;
}

DiagnosticBuilder ForSeverity(vyr::DiagnosticSeverity severity, std::string summary) {
  auto diag = std::make_shared<vyr::Diagnostic>();
  diag->Severity = severity;
  diag->Summary = std::move(summary);
  return DiagnosticBuilder(std::move(diag));
}

DiagnosticBuilder Error(std::string summary) {
  return ForSeverity(vyr::DiagError, std::move(summary));
}

DiagnosticBuilder Warning(std::string summary) {
  return ForSeverity(vyr::DiagWarning, std::move(summary));
}

DiagnosticBuilder ForDiagnostic(vyr::DiagnosticPtr diag) {
  return DiagnosticBuilder(std::move(diag));
}

DiagnosticBuilder ForEnforcementLevel(types::EnforcementLevel level, std::string summary) {
  switch (level) {
    case types::EnforcementLevel::Advisory: return Warning(std::move(summary));
    case types::EnforcementLevel::Mandatory:
    case types::EnforcementLevel::MandatoryOverridable: return Error(std::move(summary));
  }
  // Only a value outside the enumerators gets here, such as 7 cast to the type.
  errors::Fatal("unknown enforcement level");
}

}  // namespace ovpolicy::policy::diagnostics
