/*
 * Validates policies for one stage by evaluating them on trial through the engine and keeping what
 * counts as an error. The entry point fills one `Validator` in a fixed order: collect the targets,
 * build the schema sets, run the resource, provider and module checks, then de-duplicate and sort
 * the diagnostics. With resolved schemas, resource types and provider labels are evaluated in
 * parallel by tasks that return their findings, and the calling thread alone records them. Without
 * schemas the engine gets unknown values instead, one target after the other.
 */
#include "validate/validator.h"

#include <algorithm>

#include "policy/diagnostics/extras.h"
#include "policy/lang/callbacks.h"
#include "policy/schemavalidate/find.h"
#include "unicode/quote.h"
#include "validate/diag_keys.h"
#include "validate/parallel_map.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::validate {
namespace {

namespace sv = policy::schemavalidate;
using policy::types::EvaluateResult;

bool hasStar(std::string_view s) { return s.find('*') != std::string_view::npos; }

vyr::DiagnosticPtr wildcardNoTypes(const std::string& pattern, const vyr::Range& rng) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Wildcard policy matches no resource types",
                             "Resource policy pattern " + unicode::Quote(pattern) +
                                 " matches no known resource types in the acquired provider "
                                 "schemas.",
                             rng);
}

// Shared by the resource and provider runs without schemas, so both treat unknown filters and
// conditions alike.
policy::EvaluateOpts trialOpts() {
  policy::EvaluateOpts opts;
  opts.EvaluateUnknownFilters = true;
  opts.EvaluateAllConditions = false;
  return opts;
}

}  // namespace

// Selects by the evaluation result attached to a diagnostic, not by its severity, so one tagged
// with any other result is dropped.
vyr::Diagnostics EvaluateErrors(
    const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  vyr::Diagnostics out;
  auto keep = [&](const vyr::Diagnostics& diags) {
    for (const auto& d : diags) {
      if (policy::diagnostics::EvaluateResultSingle(*d) == EvaluateResult::Error) out.Append(d);
    }
  };
  for (const auto& detail : details) {
    keep(detail.Diagnostics);
    for (const auto& er : detail.EnforceResults) keep(er.Diagnostics);
  }
  return out;
}

// Taking the maximum means a recorded error is not lowered again. A diagnostic that must not fail
// validation has to be appended to `Diags` directly.
void Validator::Fail(vyr::DiagnosticPtr diag) {
  Diags.Append(std::move(diag));
  Result = std::max(Result, EvaluateResult::Error);
}

// `try_emplace` keeps the range of the first policy met for a target, so a later diagnostic about
// that target points there.
void Validator::Collect(const PolicySets& policies) {
  for (const auto& [key, file] : policies) {
    if (!file) continue;
    if (file->Policy.Plugins && !file->Policy.Plugins->empty()) DeclaresPlugins = true;
    for (const auto& [addr, rng] : file->ResourcePolicies) {
      const std::string& type = addr->ResourcePolicy.Type;
      (hasStar(type) ? WildcardTypes : ResourceTypes).try_emplace(type, rng);
      // Counts every policy, unlike the map above: two policies on one type leave one entry but a
      // count of 2.
      ++PolicyCounts[type];
    }
    for (const auto& [addr, rng] : file->ProviderPolicies)
      ProviderLabels.try_emplace(addr->ProviderPolicy.Type, rng);
    for (const auto& [addr, rng] : file->ModulePolicies)
      ModuleSources.insert(addr->ModulePolicy.Source);
  }
}

// Adds one result per version even when building its set failed, so position i in
// `SchemaSets[type]` stands for `Versions[i]` of that provider.
void Validator::PrepareSchemaSets() {
  if (!Resolved) return;
  for (const auto& [type, p] : Resolved->Providers) {
    auto& results = SchemaSets[type];
    for (const auto& ver : p.Versions) {
      sv::ProviderSchema schema;
      schema.Type = p.Type;
      schema.LocalNames = p.LocalNames;
      schema.Config = ver.Config.IsNil() ? value::ValueType::EmptyObject() : ver.Config;
      schema.Resources.insert(ver.Resources.begin(), ver.Resources.end());
      schema.DataSources.insert(ver.DataSources.begin(), ver.DataSources.end());
      auto built = sv::NewSchemaSet({schema});
      results.push_back(SchemaSetResult{built.Set, built.Diags});
    }
  }
}

// Resource policies at the setup stage give a single error in place of the resource checks;
// provider and module policies are still checked after it.
void Validator::ValidateAgainstSchemas() {
  if (Stage == types::EvaluationStage::Setup() &&
      !(ResourceTypes.empty() && WildcardTypes.empty())) {
    Fail(vyr::MakeDiagnostic(vyr::DiagError, "Setup evaluation does not support resource policies",
                             "Only provider and module meta attributes can be evaluated at the "
                             "setup stage."));
  } else if (Resolved) {
    RunResourcePolicies();
  } else {
    RunResourcePoliciesSchemaless();
  }
  RunProviderPolicies();
  RunModulePolicies();
}

// Evaluates each owned type once, then reports the exact types that a declared provider does not
// own. The set merges types named exactly with those reached through patterns, so overlapping
// policies do not repeat an evaluation.
void Validator::RunResourcePolicies() {
  std::set<std::string> types;
  for (const auto& [t, rng] : ResourceTypes) {
    if (Resolved->ResourceOwners.contains(t)) types.insert(t);
  }
  for (const auto& [pattern, rng] : WildcardTypes) {  // byte order of the patterns
    auto matched = Resolved->ResourceTypesMatching(pattern);
    if (matched.empty()) Fail(wildcardNoTypes(pattern, rng));
    types.insert(matched.begin(), matched.end());
  }
  std::vector<std::string> names(types.begin(), types.end());
  // Plugins start with every evaluation: a type with them is evaluated whole.
  if (!DeclaresPlugins && !names.empty()) {
    // Shares the parallel places among the types: with a limit of 8, three types get 8 / 3 = 2
    // slices each, while eight or more get 1. The check for empty `names` prevents a division by
    // zero, and the value must be set before the map starts because its tasks read this object.
    TrialSliceLimit = kParallelLimit / std::min(kParallelLimit, names.size());
  }
  auto findings =
      ParallelMap(Ctx, names, [this](const std::string& t) { return EvalResourceTypeFindings(t); });
  // Aggregation works on groups of equal findings, so they must be brought together by sorting
  // first. Recording happens here, after the tasks are done, so `Fail` needs no lock.
  SortFindings(findings);
  for (auto& d : AggregateResourceFindings(findings)) Fail(std::move(d));

  for (const auto& [t, rng] : ResourceTypes) {  // byte order of the types
    if (Resolved->ResourceOwners.contains(t)) continue;
    // For "example_typo" the label "example" has an owner, so the type is reported as unknown.
    // When the prefix has no owner, there is no provider to name and the type is passed over.
    const Provider* owner = Resolved->LabelOwner(ProviderPrefix(t));
    if (!owner) continue;
    Fail(vyr::MakeDiagnostic(vyr::DiagError, "Unknown resource type",
                             "Provider " + unicode::Quote(owner->Type) +
                                 " offers no resource type " + unicode::Quote(t) +
                                 ". Check the type for a typo.",
                             rng));
  }
}

void Validator::RunResourcePoliciesSchemaless() {
  if (ResourceTypes.empty() && WildcardTypes.empty()) return;
  // Appended without `Fail`, so this warning alone leaves the validation passing.
  Diags.Append(vyr::MakeDiagnostic(
      vyr::DiagWarning, "Resource types not verified against provider schemas",
      "Resource policies were checked structurally, but their resource types were not verified "
      "against provider schemas. A misspelled or unknown resource type can pass validation but "
      "never match resources at runtime."));
  value::TypedValue unknown = value::UnknownVal(value::ValueType::Dynamic());
  policy::lang::Callbacks callbacks;
  // Every resource or data-source lookup gets the same unknown value, since there is no schema to
  // give it a type.
  auto answer = [unknown](const trace::Context&, std::string_view, const value::TypedValue&)
      -> value::Expected<value::TypedValue, errors::Error> { return unknown; };
  callbacks.GetResources = answer;
  callbacks.GetDataSource = answer;
  auto evalSchemaless = [&](const std::string& type) {
    auto details =
        Engine->EvaluatePoliciesFor(Ctx, type, unknown, unknown, unknown, callbacks, trialOpts());
    for (const auto& d : EvaluateErrors(details)) Fail(d);
  };
  for (const auto& [t, rng] : ResourceTypes) evalSchemaless(t);
  // A pattern is evaluated under its own text, as there is no list of types to expand it into.
  for (const auto& [t, rng] : WildcardTypes) evalSchemaless(t);
}

void Validator::RunProviderPolicies() {
  if (!Resolved) {
    value::TypedValue unknown = value::UnknownVal(value::ValueType::Dynamic());
    for (const auto& [label, rng] : ProviderLabels) {
      auto details = Engine->EvaluateProviderPoliciesFor(Ctx, label, unknown, unknown,
                                                         policy::lang::Callbacks{}, trialOpts());
      for (const auto& d : EvaluateErrors(details)) Fail(d);
    }
    return;
  }
  std::vector<Target> targets;
  for (const auto& [label, rng] : ProviderLabels) {
    auto matches = Resolved->ProvidersMatchingLabel(label);
    // Only a pattern is reported here; a plain label without a match simply yields no target.
    if (matches.empty() && hasStar(label)) {
      Fail(vyr::MakeDiagnostic(vyr::DiagError, "Wildcard provider policy matches no providers",
                               "Provider policy pattern " + unicode::Quote(label) +
                                   " matches no declared provider schemas.",
                               rng));
    }
    // Targets may repeat: "z*" and "za" can both lead to the label "za". The final de-duplication
    // takes care of equal diagnostics. Each target points into `Resolved`, which must therefore
    // outlive the map.
    for (const auto& m : matches) targets.push_back(Target{m.Label, m.Provider});
  }
  auto found = ParallelMap(
      Ctx, targets, [this](const Target& t) { return EvalProviderLabel(t.Label, *t.Provider); });
  for (auto& d : found) Fail(std::move(d));
}

// The sources form a set, so several policies on one module source cause one lookup. This runs
// with or without schemas.
void Validator::RunModulePolicies() {
  for (const auto& source : ModuleSources) {
    for (const auto& d : sv::FindModuleSource(Ctx, *Engine, source)) Fail(d);
  }
}

ValidateResult ValidateContext(const trace::Context& ctx, const PolicySets& policies,
                               const policy::Engine& engine, std::string_view stage,
                               const ResolvedSchemas* resolved) {
  // Parsed before anything else, so a bad stage gives this one error and no policy is evaluated.
  auto parsed = types::NewEvaluationStage(stage);
  if (!parsed.ok()) {
    return ValidateResult{false, vyr::Diagnostics{vyr::MakeDiagnostic(
                                     vyr::DiagError, "Invalid evaluation stage provided",
                                     unicode::Quote(stage) + " is not a valid evaluation stage.")}};
  }
  Validator v;
  v.Ctx = ctx;
  v.Engine = &engine;
  v.Stage = parsed.value();
  v.Resolved = resolved;
  // The order matters: the checks read the collected targets, and the schema sets must be complete
  // before parallel tasks read them. `Engine` and `Resolved` are borrowed pointers, valid because
  // the validator ends with this call.
  v.Collect(policies);
  v.PrepareSchemaSets();
  v.ValidateAgainstSchemas();
  vyr::Diagnostics out = DedupeDiags(v.Diags);
  SortDiagnostics(out);
  return ValidateResult{v.Result != EvaluateResult::Error, std::move(out)};
}

}  // namespace ovpolicy::validate
