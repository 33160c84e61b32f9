// The validator: every policy of the loaded policy sets checked for one evaluation stage,
// against each acquired provider version or, without schemas, structurally.
#pragma once

// Thread-safety: one validator per `ValidateContext` call; its parallel tasks only read it.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/engine.h"
#include "policy/runtime/detail_store.h"
#include "policy/schemavalidate/schema_set.h"
#include "policy/types/evaluate_result.h"
#include "trace/context.h"
#include "types/evaluation_stage.h"
#include "validate/requirements.h"
#include "validate/resolved_schemas.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// Whether validation passed, and its de-duplicated, sorted diagnostics.
struct ValidateResult {
  bool ok = false;
  vyr::Diagnostics diags;
};

/// Validates `policies` (the engine's policy sets) for stage `stage`; `resolved` null runs the
/// structural check.
ValidateResult ValidateContext(const trace::Context& ctx, const PolicySets& policies,
                               const policy::Engine& engine, std::string_view stage,
                               const ResolvedSchemas* resolved);

/// The diagnostics of `details` (each detail's own, then its enforce blocks') tagged error.
vyr::Diagnostics evaluateErrors(
    const std::vector<policy::runtime::PolicyEvaluationDetail>& details);

/// The schema set built for one provider version (null when building failed) and its diagnostics.
struct schemaSetResult {
  std::shared_ptr<const policy::schemavalidate::SchemaSet> set;
  vyr::Diagnostics diags;
};

/// One provider-label check.
struct target {
  std::string label;
  const Provider* provider = nullptr;
};

/// One problem of one resource type in one provider version.
struct finding {
  std::string label;
  std::string typ;
  std::size_t index = 0;
  validate::Bound bound = validate::Bound::Unknown;
  std::string version;
  vyr::DiagnosticPtr diag;
};

/// The bound and version text of one version in which a problem occurs.
struct versionFailure {
  validate::Bound bound = validate::Bound::Unknown;
  std::string version;
};

/// Resource type to version index to failure.
using FailuresByType = std::map<std::string, std::map<std::size_t, versionFailure>>;

/// The outcome of one provider label in one version.
struct versionResult {
  std::size_t index = 0;
  validate::Bound bound = validate::Bound::Unknown;
  std::string version;
  vyr::Diagnostics diags;
};

/// The state of one validation.
struct validator {
  trace::Context ctx;
  const policy::Engine* engine = nullptr;
  types::EvaluationStage stage = types::EvaluationStage::Plan();
  const ResolvedSchemas* resolved = nullptr;
  std::map<std::string, vyr::Range> resourceTypes;
  std::map<std::string, vyr::Range> wildcardTypes;
  std::map<std::string, vyr::Range> providerLabels;
  std::set<std::string> moduleSources;
  std::map<std::string, std::vector<schemaSetResult>, std::less<>> schemaSets;
  vyr::Diagnostics diags;
  policy::types::EvaluateResult result = policy::types::EvaluateResult::Allow;

  /// Records `diag` and raises the result to error.
  void fail(vyr::DiagnosticPtr diag);
  /// Gathers the policy targets of every policy set.
  void collect(const PolicySets& policies);
  /// Builds one schema set per provider version.
  void prepareSchemaSets();
  /// Runs the resource, provider and module checks.
  void validateAgainstSchemas();
  /// The resource checks with schemas.
  void runResourcePolicies();
  /// The resource checks without schemas.
  void runResourcePoliciesSchemaless();
  /// The provider-label checks.
  void runProviderPolicies();
  /// The module checks, one source after the other.
  void runModulePolicies();

  /// The findings of owned resource type `t` in every version of its provider.
  std::vector<finding> evalResourceTypeFindings(const std::string& t) const;
  /// One composed diagnostic per group of equal findings, in group order.
  std::vector<vyr::DiagnosticPtr> aggregateResourceFindings(
      const std::vector<finding>& sorted) const;
  /// A copy of `rep` with the advice that the failures in `byType` call for.
  vyr::DiagnosticPtr composeResourceDiag(const vyr::DiagnosticPtr& rep, const std::string& label,
                                         const FailuresByType& byType) const;
  /// The merged diagnostics of provider label `label` of provider `p` over its versions.
  std::vector<vyr::DiagnosticPtr> evalProviderLabel(const std::string& label,
                                                    const Provider& p) const;
};

/// Sorts `findings` stably by label, type, version index and diagnostic key.
void sortFindings(std::vector<finding>& findings);

/// Merges equal diagnostics of the per-version `results` of `p` and adds version advice.
std::vector<vyr::DiagnosticPtr> mergeDirectional(const std::vector<versionResult>& results,
                                                 const Provider& p);

/// A copy of `rep` with the advice for a problem occurring in `versions` out of `total`.
vyr::DiagnosticPtr annotateDirection(const vyr::DiagnosticPtr& rep,
                                     const std::set<std::size_t>& versions,
                                     const std::map<Bound, std::string>& boundVers,
                                     std::size_t total, const Provider& p);

/// Sorts `types` and joins the first `n` with ", ", adding ", and K more" for the rest.
std::string abbreviateTypes(std::vector<std::string>& types, std::size_t n);

/// Ends the detail of `d` with one period, a blank line and `advice`.
void appendDetail(vyr::Diagnostic& d, std::string_view advice);
/// Adds the advice for a problem in both the lower and the upper version.
void detailNeither(vyr::Diagnostic& d, std::string_view lower, std::string_view upper,
                   std::string_view type);
/// Adds the advice to lower the maximum below version `x`.
void detailLowerMax(vyr::Diagnostic& d, std::string_view type, std::string_view x);
/// Adds the advice to raise the minimum above version `x`.
void detailRaiseMin(vyr::Diagnostic& d, std::string_view type, std::string_view x);

}  // namespace ovpolicy::validate
