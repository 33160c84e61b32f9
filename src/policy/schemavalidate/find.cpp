#include "policy/schemavalidate/find.h"

#include <string>

#include "policy/diagnostics/builder.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/callbacks.h"
#include "policy/schemavalidate/dedupe.h"
#include "policy/schemavalidate/details.h"
#include "policy/schemavalidate/meta_types.h"
#include "policy/schemavalidate/sweep.h"
#include "value/value.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using types::EvaluateResult;
using types::PolicyType;
using value::TypedValue;

// Trial evaluations run every filter and every condition, with nothing handed in.
EvaluateOpts TrialOpts() {
  EvaluateOpts opts;
  opts.EvaluateUnknownFilters = true;
  opts.EvaluateAllConditions = true;
  return opts;
}

// The single finding of a finder called without a schema set.
vyr::Diagnostics InvalidSchemaSet(const runtime::PolicyTarget& target,
                                  const std::string& resourceType) {
  vyr::DiagnosticPtr d =
      diagnostics::Error("Invalid schema set")
          .WithDetail("Schema validation cannot run because schema set construction failed.")
          .WithEvaluateResult(EvaluateResult::Error)
          .Build();
  diagnostics::AddExtra(*d, std::make_shared<AttributionExtra>(target, resourceType));
  return vyr::Diagnostics{d};
}

}  // namespace

vyr::Diagnostics FindResourceType(const trace::Context& ctx, const Engine& engine,
                                  const SchemaSet* set, std::string_view type) {
  const std::string concrete(type);
  const runtime::PolicyTarget fileTarget{PolicyType::ResourcePolicy, concrete, ""};
  if (set == nullptr) return InvalidSchemaSet(fileTarget, concrete);

  TypedValue attrs = value::DynamicVal();
  lang::Callbacks callbacks = DynamicCallbacks();
  if (const ProviderSchema* owner = set->ResourceOwner(type)) {
    attrs = value::UnknownVal(owner->Resources.find(type)->second);
    callbacks = SchemaCallbacks(*owner);
  }
  const TypedValue& priorAttrs = attrs;

  vyr::Diagnostics out =
      SweepPolicyExpressions(engine, PolicyType::ResourcePolicy, type, attrs, priorAttrs, concrete);
  auto details = engine.EvaluatePoliciesFor(
      ctx, type, attrs, priorAttrs, value::UnknownVal(ResourceMetaType()), callbacks, TrialOpts());
  out.Extend(DetailDiagnostics(details, fileTarget, concrete));
  return DedupeAttributedDiags(out);
}

vyr::Diagnostics FindProviderLabel(const trace::Context& ctx, const Engine& engine,
                                   const SchemaSet* set, std::string_view label) {
  const runtime::PolicyTarget fileTarget{PolicyType::ProviderPolicy, std::string(label), ""};
  const std::string concrete;
  if (set == nullptr) return InvalidSchemaSet(fileTarget, concrete);

  TypedValue attrs = value::DynamicVal();
  lang::Callbacks callbacks = DynamicCallbacks();
  if (const ProviderSchema* owner = set->LabelOwner(label)) {
    attrs = value::UnknownVal(owner->Config);
    callbacks = SchemaCallbacks(*owner);
  }

  // Provider policies have no prior state: every `prior_attrs` reference is a finding.
  vyr::Diagnostics out = SweepPolicyExpressions(engine, PolicyType::ProviderPolicy, label, attrs,
                                                value::EmptyObjectVal(), concrete);
  auto details = engine.EvaluateProviderPoliciesFor(
      ctx, label, attrs, value::UnknownVal(ProviderMetaType()), callbacks, TrialOpts());
  out.Extend(DetailDiagnostics(details, fileTarget, concrete));
  return DedupeAttributedDiags(out);
}

vyr::Diagnostics FindModuleSource(const trace::Context& ctx, const Engine& engine,
                                  std::string_view source) {
  const runtime::PolicyTarget fileTarget{PolicyType::ModulePolicy, std::string(source), ""};
  auto details = engine.EvaluateModulePoliciesFor(ctx, source, value::DynamicVal(),
                                                  value::UnknownVal(ModuleMetaType()),
                                                  lang::Callbacks{}, TrialOpts());
  return DetailDiagnostics(details, fileTarget, "");
}

}  // namespace ovpolicy::policy::schemavalidate
