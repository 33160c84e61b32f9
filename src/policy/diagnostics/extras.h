// The extras that tag a diagnostic with policy information, chained through its `Extra`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "policy/types/evaluate_result.h"
#include "value/path.h"
#include "vyr/diagnostic.h"
#include "vyr/extra.h"

// Thread-safety: extras are immutable once attached, safe to share.
namespace ovpolicy::policy::diagnostics {

/// An extra that can wrap another one.
class Wrapper : public virtual vyr::ExtraValue {
 public:
  /// Makes `next` the extra this one wraps.
  virtual void Wrap(vyr::ExtraPtr next) = 0;
};

/// The common part of this package's extras: the wrapped extra, reachable through
/// `UnwrapDiagnosticExtra` so that the language's extra lookup walks on to it.
class Unwrapper : public Wrapper, public vyr::DiagnosticExtraUnwrapper {
 public:
  /// The wrapped extra, possibly none.
  vyr::ExtraPtr Next;

  /// Sets `Next`.
  void Wrap(vyr::ExtraPtr next) override { Next = std::move(next); }
  /// Returns `Next`.
  vyr::ExtraPtr UnwrapDiagnosticExtra() const override { return Next; }
  /// A copy of this extra that wraps the same `Next`.
  virtual std::shared_ptr<Unwrapper> Clone() const = 0;
};

/// The policy set a diagnostic belongs to.
class PolicySetMeta final : public Unwrapper {
 public:
  /// The policy-set name, empty when the file has none.
  std::string Name;
  /// The policy-set directory.
  std::string Path;

  std::shared_ptr<Unwrapper> Clone() const override {
    return std::make_shared<PolicySetMeta>(*this);
  }
};

/// The evaluation outcome a diagnostic belongs to.
class Result final : public Unwrapper {
 public:
  types::EvaluateResult EvaluateResult = types::EvaluateResult::Allow;

  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<Result>(*this); }
};

/// Which part of an attribute's value a diagnostic is about.
class Attribute final : public Unwrapper {
 public:
  /// Attribute-name and index steps into the attribute's value.
  value::ValuePath Path;

  std::shared_ptr<Unwrapper> Clone() const override { return std::make_shared<Attribute>(*this); }
};

/// `extra` as a `Result` when it is one, else null.
const Result* AsResult(const vyr::ExtraValue& extra);

/// `extra` as this package's `Unwrapper` when it is one, else null. Cheap for this package's own
/// extras, which are told apart by their exact type.
const Unwrapper* AsUnwrapper(const vyr::ExtraValue& extra);

/// Makes `extra` the diagnostic's extra, wrapping the one it had (if any), and returns `diag`:
/// the newest extra is outermost and every older one stays reachable.
vyr::Diagnostic& AddExtra(vyr::Diagnostic& diag, std::shared_ptr<Wrapper> extra);

/// The path of the first `Attribute` extra on the diagnostic's chain, or none.
std::optional<value::ValuePath> GetAttribute(const vyr::Diagnostic& diag);

/// Reports whether the diagnostic's chain holds a `Result` extra.
bool HasEvaluateResult(const vyr::Diagnostic& diag);

/// The result of the first `Result` extra on the chain, or "deny" when there is none.
types::EvaluateResult EvaluateResultSingle(const vyr::Diagnostic& diag);

/// The result of the first `Result` extra on the chain, or none when there is no such extra:
/// `HasEvaluateResult` and `EvaluateResultSingle` in one walk of the chain.
std::optional<types::EvaluateResult> EvaluateResultOf(const vyr::Diagnostic& diag);

}  // namespace ovpolicy::policy::diagnostics
