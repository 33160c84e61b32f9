// A small fluent builder around one diagnostic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "policy/diagnostics/format.h"
#include "policy/runtime/framework/file.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "value/path.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/range.h"

// Thread-safety: a builder belongs to one thread at a time; the diagnostic it builds is immutable
// once built.
namespace ovpolicy::policy::diagnostics {

/// Builds one diagnostic. The builder holds only a reference to the diagnostic; every
/// operation changes that diagnostic and returns the builder, and `Build` hands out the same
/// object. A builder is used by one task, before the diagnostic is shared.
class DiagnosticBuilder {
 public:
  /// A builder around `diag` (nothing is copied).
  explicit DiagnosticBuilder(vyr::DiagnosticPtr diag) : diag_(std::move(diag)) {}

  /// Sets the detail.
  DiagnosticBuilder& WithDetail(std::string detail);
  /// Sets the detail, formatted (see `Sprintf`).
  template <class... Args>
  DiagnosticBuilder& WithDetailf(std::string_view format, Args&&... args) {
    return WithDetail(Sprintf(format, std::forward<Args>(args)...));
  }
  /// Sets the subject to a copy of `range`.
  DiagnosticBuilder& WithSubject(const vyr::Range& range);
  /// Sets the context range to a copy of `range`.
  DiagnosticBuilder& WithContext(const vyr::Range& range);
  /// Sets the expression and the evaluation context (which may be none).
  DiagnosticBuilder& WithExpression(vyr::ExpressionPtr expr, vyr::EvalContextPtr ctx);
  /// Adds an `Attribute` extra holding `path`; an absent path changes nothing.
  DiagnosticBuilder& WithAttribute(const std::optional<value::ValuePath>& path);
  /// Adds a `PolicySetMeta` extra with the file's policy-set name and directory; no file
  /// changes nothing.
  DiagnosticBuilder& WithPolicySetInfo(const runtime::framework::File* file);
  /// Raises the result of the `Result` extra already on the chain to the worse of the two, or
  /// adds a `Result` extra when there is none. Extras already on the chain are never changed:
  /// a raise copies the chain down to the `Result` and links the copies in, so diagnostics
  /// that share those extras (copies made with `Diagnostics::Clone`) keep their own results.
  DiagnosticBuilder& WithEvaluateResult(types::EvaluateResult result);

  /// The diagnostic.
  vyr::DiagnosticPtr Build() const { return diag_; }
  /// `diags` with the diagnostic appended.
  vyr::Diagnostics Append(vyr::Diagnostics diags) const;

 private:
  vyr::DiagnosticPtr diag_;
};

/// A builder around a new diagnostic of the given severity and summary.
DiagnosticBuilder ForSeverity(vyr::DiagnosticSeverity severity, std::string summary);
/// A builder around a new error.
DiagnosticBuilder Error(std::string summary);
/// A builder around a new warning.
DiagnosticBuilder Warning(std::string summary);
/// A builder around `diag` itself (nothing is copied).
DiagnosticBuilder ForDiagnostic(vyr::DiagnosticPtr diag);
/// A builder around a new diagnostic for a failed condition at `level`: a warning for
/// "advisory", an error for "mandatory" and "mandatory_overridable"; any other level aborts
/// with "unknown enforcement level".
DiagnosticBuilder ForEnforcementLevel(types::EnforcementLevel level, std::string summary);

/// A builder around a new error whose summary is formatted (see `Sprintf`).
template <class... Args>
DiagnosticBuilder Errorf(std::string_view format, Args&&... args) {
  return Error(Sprintf(format, std::forward<Args>(args)...));
}

/// A builder around a new warning whose summary is formatted.
template <class... Args>
DiagnosticBuilder Warningf(std::string_view format, Args&&... args) {
  return Warning(Sprintf(format, std::forward<Args>(args)...));
}

/// `ForEnforcementLevel` with a formatted summary.
template <class... Args>
DiagnosticBuilder ForEnforcementLevelf(types::EnforcementLevel level, std::string_view format,
                                       Args&&... args) {
  return ForEnforcementLevel(level, Sprintf(format, std::forward<Args>(args)...));
}

}  // namespace ovpolicy::policy::diagnostics
