// The extra that names the policy and the resource type a schema-validation finding belongs to.
#pragma once

// Thread-safety: immutable once attached; safe to share.

#include <memory>
#include <string>

#include "policy/diagnostics/extras.h"
#include "policy/runtime/detail_store.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// What every finding carries; find it with `vyr::DiagnosticExtra<Attribution>`.
class Attribution : public virtual vyr::ExtraValue {
 public:
  /// The resource type the check ran for; empty for provider and module checks.
  virtual const std::string& ConcreteResourceType() const = 0;
  /// The policy the finding belongs to.
  virtual const runtime::PolicyTarget& PolicyTarget() const = 0;
};

/// The `Attribution` implementation, wrapping the extra that was on the diagnostic before.
class AttributionExtra final : public diagnostics::Unwrapper, public Attribution {
 public:
  /// An attribution of `target` and `resourceType`.
  AttributionExtra(runtime::PolicyTarget target, std::string resourceType)
      : target_(std::move(target)), resourceType_(std::move(resourceType)) {}

  const std::string& ConcreteResourceType() const override { return resourceType_; }
  const runtime::PolicyTarget& PolicyTarget() const override { return target_; }
  std::shared_ptr<diagnostics::Unwrapper> Clone() const override {
    return std::make_shared<AttributionExtra>(*this);
  }

 private:
  runtime::PolicyTarget target_;
  std::string resourceType_;
};

/// A copy of `diag` (the original is left as it is) with an `Attribution` of `target` and
/// `resourceType` wrapping its extras.
vyr::DiagnosticPtr Attributed(const vyr::DiagnosticPtr& diag, const runtime::PolicyTarget& target,
                              const std::string& resourceType);

}  // namespace ovpolicy::policy::schemavalidate
