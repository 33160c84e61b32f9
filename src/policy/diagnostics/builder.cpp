#include "policy/diagnostics/builder.h"

#include <memory>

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
  if (auto existing = vyr::DiagnosticExtra<Result>(*diag_)) {
    // Every extra of this package is made non-const by the builder or `AddExtra`; the
    // diagnostic being built is not shared yet, so raising its result in place is safe.
    auto& held = const_cast<Result&>(*existing);
    held.EvaluateResult = types::CompareAndSet(held.EvaluateResult, result);
    return *this;
  }
  auto extra = std::make_shared<Result>();
  extra->EvaluateResult = result;
  AddExtra(*diag_, std::move(extra));
  return *this;
}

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
    case types::EnforcementLevel::Advisory:
      return Warning(std::move(summary));
    case types::EnforcementLevel::Mandatory:
    case types::EnforcementLevel::MandatoryOverridable:
      return Error(std::move(summary));
  }
  errors::Fatal("unknown enforcement level");
}

}  // namespace ovpolicy::policy::diagnostics
