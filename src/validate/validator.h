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
  bool Ok = false;
  vyr::Diagnostics Diags;
};

/// Validates `policies` (the engine's policy sets) for stage `stage`; `resolved` null runs the
/// structural check.
ValidateResult ValidateContext(const trace::Context& ctx, const PolicySets& policies,
                               const policy::Engine& engine, std::string_view stage,
                               const ResolvedSchemas* resolved);

/// The diagnostics of `details` (each detail's own, then its enforce blocks') tagged error.
vyr::Diagnostics EvaluateErrors(
    const std::vector<policy::runtime::PolicyEvaluationDetail>& details);

/// The schema set built for one provider version (null when building failed) and its diagnostics.
struct SchemaSetResult {
  std::shared_ptr<const policy::schemavalidate::SchemaSet> Set;
  vyr::Diagnostics Diags;
};

/// One provider-label check.
struct Target {
  std::string Label;
  const validate::Provider* Provider = nullptr;
};

/// One problem of one resource type in one provider version.
struct Finding {
  std::string Label;
  std::string Typ;
  std::size_t Index = 0;
  validate::Bound Bound = validate::Bound::Unknown;
  std::string Version;
  vyr::DiagnosticPtr Diag;
};

/// The bound and version text of one version in which a problem occurs.
struct VersionFailure {
  validate::Bound Bound = validate::Bound::Unknown;
  std::string Version;
};

/// Resource type to version index to failure.
using FailuresByType = std::map<std::string, std::map<std::size_t, VersionFailure>>;

/// The outcome of one provider label in one version.
struct VersionResult {
  std::size_t Index = 0;
  validate::Bound Bound = validate::Bound::Unknown;
  std::string Version;
  vyr::Diagnostics Diags;
};

/// The state of one validation.
struct Validator {
  trace::Context Ctx;
  const policy::Engine* Engine = nullptr;
  types::EvaluationStage Stage = types::EvaluationStage::Plan();
  const ResolvedSchemas* Resolved = nullptr;
  std::map<std::string, vyr::Range> ResourceTypes;
  std::map<std::string, vyr::Range> WildcardTypes;
  std::map<std::string, vyr::Range> ProviderLabels;
  std::set<std::string> ModuleSources;
  bool DeclaresPlugins = false;  // some set declares plugins, which each evaluation starts
  // The most slices one type's trial evaluation is cut into: the checks' share of the parallel
  // map's places, so that no more run at once than the map runs types.
  std::size_t TrialSliceLimit = 1;
  // The number of resource policies declared for each exact type.
  std::map<std::string, std::size_t, std::less<>> PolicyCounts;
  std::map<std::string, std::vector<SchemaSetResult>, std::less<>> SchemaSets;
  vyr::Diagnostics Diags;
  policy::types::EvaluateResult Result = policy::types::EvaluateResult::Allow;

  /// Records `diag` and raises the result to error.
  void Fail(vyr::DiagnosticPtr diag);
  /// Gathers the policy targets of every policy set.
  void Collect(const PolicySets& policies);
  /// Builds one schema set per provider version.
  void PrepareSchemaSets();
  /// Runs the resource, provider and module checks.
  void ValidateAgainstSchemas();
  /// The resource checks with schemas.
  void RunResourcePolicies();
  /// The resource checks without schemas.
  void RunResourcePoliciesSchemaless();
  /// The provider-label checks.
  void RunProviderPolicies();
  /// The module checks, one source after the other.
  void RunModulePolicies();

  /// The findings of owned resource type `t` in every version of its provider.
  std::vector<Finding> EvalResourceTypeFindings(const std::string& t) const;
  /// One composed diagnostic per group of equal findings, in group order.
  std::vector<vyr::DiagnosticPtr> AggregateResourceFindings(
      const std::vector<Finding>& sorted) const;
  /// A copy of `rep` with the advice that the failures in `byType` call for.
  vyr::DiagnosticPtr ComposeResourceDiag(const vyr::DiagnosticPtr& rep, const std::string& label,
                                         const FailuresByType& byType) const;
  /// The merged diagnostics of provider label `label` of provider `p` over its versions.
  std::vector<vyr::DiagnosticPtr> EvalProviderLabel(const std::string& label,
                                                    const Provider& p) const;
};

/// Sorts `findings` stably by label, type, version index and diagnostic key.
void SortFindings(std::vector<Finding>& findings);

/// Merges equal diagnostics of the per-version `results` of `p` and adds version advice.
std::vector<vyr::DiagnosticPtr> MergeDirectional(const std::vector<VersionResult>& results,
                                                 const Provider& p);

/// A copy of `rep` with the advice for a problem occurring in `versions` out of `total`.
vyr::DiagnosticPtr AnnotateDirection(const vyr::DiagnosticPtr& rep,
                                     const std::set<std::size_t>& versions,
                                     const std::map<Bound, std::string>& boundVers,
                                     std::size_t total, const Provider& p);

/// Sorts `types` and joins the first `n` with ", ", adding ", and K more" for the rest.
std::string AbbreviateTypes(std::vector<std::string>& types, std::size_t n);

/// Ends the detail of `d` with one period, a blank line and `advice`.
void AppendDetail(vyr::Diagnostic& d, std::string_view advice);
/// Adds the advice for a problem in both the lower and the upper version.
void DetailNeither(vyr::Diagnostic& d, std::string_view lower, std::string_view upper,
                   std::string_view type);
/// Adds the advice to lower the maximum below version `x`.
void DetailLowerMax(vyr::Diagnostic& d, std::string_view type, std::string_view x);
/// Adds the advice to raise the minimum above version `x`.
void DetailRaiseMin(vyr::Diagnostic& d, std::string_view type, std::string_view x);

}  // namespace ovpolicy::validate
