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

policy::EvaluateOpts trialOpts() {
  policy::EvaluateOpts opts;
  opts.EvaluateUnknownFilters = true;
  opts.EvaluateAllConditions = false;
  return opts;
}

}  // namespace

vyr::Diagnostics evaluateErrors(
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

void validator::fail(vyr::DiagnosticPtr diag) {
  diags.Append(std::move(diag));
  result = std::max(result, EvaluateResult::Error);
}

void validator::collect(const PolicySets& policies) {
  for (const auto& [key, file] : policies) {
    if (!file) continue;
    for (const auto& [addr, rng] : file->ResourcePolicies) {
      (hasStar(addr.Type) ? wildcardTypes : resourceTypes).try_emplace(addr.Type, rng);
    }
    for (const auto& [addr, rng] : file->ProviderPolicies)
      providerLabels.try_emplace(addr.Type, rng);
    for (const auto& [addr, rng] : file->ModulePolicies) moduleSources.insert(addr.Source);
  }
}

void validator::prepareSchemaSets() {
  if (!resolved) return;
  for (const auto& [type, p] : resolved->Providers) {
    auto& results = schemaSets[type];
    for (const auto& ver : p.Versions) {
      sv::ProviderSchema schema;
      schema.Type = p.Type;
      schema.LocalNames = p.LocalNames;
      schema.Config = ver.Config.IsNil() ? value::ValueType::EmptyObject() : ver.Config;
      schema.Resources.insert(ver.Resources.begin(), ver.Resources.end());
      schema.DataSources.insert(ver.DataSources.begin(), ver.DataSources.end());
      auto built = sv::NewSchemaSet({schema});
      results.push_back(schemaSetResult{built.Set, built.Diags});
    }
  }
}

void validator::validateAgainstSchemas() {
  if (stage == types::EvaluationStage::Setup() &&
      !(resourceTypes.empty() && wildcardTypes.empty())) {
    fail(vyr::MakeDiagnostic(vyr::DiagError, "Setup evaluation does not support resource policies",
                             "Only provider and module meta attributes can be evaluated at the "
                             "setup stage."));
  } else if (resolved) {
    runResourcePolicies();
  } else {
    runResourcePoliciesSchemaless();
  }
  runProviderPolicies();
  runModulePolicies();
}

void validator::runResourcePolicies() {
  std::set<std::string> types;
  for (const auto& [t, rng] : resourceTypes) {
    if (resolved->resourceOwner.contains(t)) types.insert(t);
  }
  for (const auto& [pattern, rng] : wildcardTypes) {  // byte order of the patterns
    auto matched = resolved->resourceTypesMatching(pattern);
    if (matched.empty()) fail(wildcardNoTypes(pattern, rng));
    types.insert(matched.begin(), matched.end());
  }
  std::vector<std::string> names(types.begin(), types.end());
  auto findings =
      parallelMap(ctx, names, [this](const std::string& t) { return evalResourceTypeFindings(t); });
  sortFindings(findings);
  for (auto& d : aggregateResourceFindings(findings)) fail(std::move(d));

  for (const auto& [t, rng] : resourceTypes) {  // byte order of the types
    if (resolved->resourceOwner.contains(t)) continue;
    const Provider* owner = resolved->LabelOwner(providerPrefix(t));
    if (!owner) continue;
    fail(vyr::MakeDiagnostic(vyr::DiagError, "Unknown resource type",
                             "Provider " + unicode::Quote(owner->Type) +
                                 " offers no resource type " + unicode::Quote(t) +
                                 ". Check the type for a typo.",
                             rng));
  }
}

void validator::runResourcePoliciesSchemaless() {
  if (resourceTypes.empty() && wildcardTypes.empty()) return;
  diags.Append(vyr::MakeDiagnostic(
      vyr::DiagWarning, "Resource types not verified against provider schemas",
      "Resource policies were checked structurally, but their resource types were not verified "
      "against provider schemas. A misspelled or unknown resource type can pass validation but "
      "never match resources at runtime."));
  value::TypedValue unknown = value::UnknownVal(value::ValueType::Dynamic());
  policy::lang::Callbacks callbacks;
  auto answer = [unknown](const trace::Context&, std::string_view, const value::TypedValue&)
      -> value::Expected<value::TypedValue, errors::Error> { return unknown; };
  callbacks.GetResources = answer;
  callbacks.GetDataSource = answer;
  auto evalSchemaless = [&](const std::string& type) {
    auto details =
        engine->EvaluatePoliciesFor(ctx, type, unknown, unknown, unknown, callbacks, trialOpts());
    for (const auto& d : evaluateErrors(details)) fail(d);
  };
  for (const auto& [t, rng] : resourceTypes) evalSchemaless(t);
  for (const auto& [t, rng] : wildcardTypes) evalSchemaless(t);
}

void validator::runProviderPolicies() {
  if (!resolved) {
    value::TypedValue unknown = value::UnknownVal(value::ValueType::Dynamic());
    for (const auto& [label, rng] : providerLabels) {
      auto details = engine->EvaluateProviderPoliciesFor(ctx, label, unknown, unknown,
                                                         policy::lang::Callbacks{}, trialOpts());
      for (const auto& d : evaluateErrors(details)) fail(d);
    }
    return;
  }
  std::vector<target> targets;
  for (const auto& [label, rng] : providerLabels) {
    auto matches = resolved->providersMatchingLabel(label);
    if (matches.empty() && hasStar(label)) {
      fail(vyr::MakeDiagnostic(vyr::DiagError, "Wildcard provider policy matches no providers",
                               "Provider policy pattern " + unicode::Quote(label) +
                                   " matches no declared provider schemas.",
                               rng));
    }
    for (const auto& m : matches) targets.push_back(target{m.label, m.provider});
  }
  auto found = parallelMap(
      ctx, targets, [this](const target& t) { return evalProviderLabel(t.label, *t.provider); });
  for (auto& d : found) fail(std::move(d));
}

void validator::runModulePolicies() {
  for (const auto& source : moduleSources) {
    for (const auto& d : sv::FindModuleSource(ctx, *engine, source)) fail(d);
  }
}

ValidateResult ValidateContext(const trace::Context& ctx, const PolicySets& policies,
                               const policy::Engine& engine, std::string_view stage,
                               const ResolvedSchemas* resolved) {
  auto parsed = types::NewEvaluationStage(stage);
  if (!parsed.ok()) {
    return ValidateResult{false, vyr::Diagnostics{vyr::MakeDiagnostic(
                                     vyr::DiagError, "Invalid evaluation stage provided",
                                     unicode::Quote(stage) + " is not a valid evaluation stage.")}};
  }
  validator v;
  v.ctx = ctx;
  v.engine = &engine;
  v.stage = parsed.value();
  v.resolved = resolved;
  v.collect(policies);
  v.prepareSchemaSets();
  v.validateAgainstSchemas();
  vyr::Diagnostics out = dedupeDiags(v.diags);
  sortDiagnostics(out);
  return ValidateResult{v.result != EvaluateResult::Error, std::move(out)};
}

}  // namespace ovpolicy::validate
