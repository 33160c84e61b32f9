#include "test/cases.h"

#include "policy/engine.h"
#include "test/callbacks.h"
#include "test/configs/inputs.h"
#include "test/eval_contexts.h"
#include "test/inference.h"
#include "test/wrappers.h"
#include "trace/context.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::test {
namespace {

using value::TypedValue;

// The streams to print info lines on; a context without streams prints nothing.
void printInfo(const testContext& tc,
               const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  if (tc.streams != nullptr) printPolicyInfo(*tc.streams, details);
}

// Evaluates a state attribute of a case in `ctx`, keeping its diagnostics.
TypedValue evaluate(const vyr::Attribute& attr, const vyr::EvalContext* ctx,
                    vyr::Diagnostics& diags) {
  if (!attr.Expr) return value::NullVal(value::ValueType::EmptyObject());
  vyr::ValueResult r = attr.Expr->Value(ctx);
  diags.Extend(r.Diags);
  return std::move(r.Value);
}

// What provider and module cases share: their block's fields and how to call the engine.
template <class Block>
caseResult runTargetCase(
    testContext& tc, const Block& block, std::string_view kind, const vyr::Range& label,
    std::shared_ptr<const policy::InputMap> fileInputs, const std::vector<std::string>& targets,
    const std::shared_ptr<const vyr::EvalContext>& fileCtx, caseWrapper deny, caseWrapper failure,
    const std::function<std::vector<policy::runtime::PolicyEvaluationDetail>(
        const TypedValue&, const policy::lang::Callbacks&, const policy::EvaluateOpts&)>& call) {
  caseResult out;
  auto inputs = configs::PrepareInputsBlockWithContext(
      block.InputsBlock ? &*block.InputsBlock : nullptr, std::move(fileInputs), fileCtx.get());
  out.diags.Extend(inputs.diags);
  EvalContextResult plugins = tc.buildPluginEvalContext();
  out.diags.Extend(plugins.diags);
  const auto caseCtx = mergeEvalContexts({fileCtx.get(), plugins.ctx.get()});

  TypedValue attrs;
  if (block.Attrs) {
    attrs = evaluate(*block.Attrs, caseCtx.get(), out.diags);
  } else if (tc.evaluationStage == types::EvaluationStage::Setup()) {
    attrs = value::DynamicVal();
  } else {
    attrs = value::NullVal(value::ValueType::EmptyObject());
  }
  if (out.diags.HasErrors()) return out;

  policy::EvaluateOpts opts;
  opts.Inputs = inputs.inputs;
  opts.Targets = targets;
  const auto details = call(attrs, makeCallbacks({}), opts);
  printInfo(tc, details);
  caseRules rules{
      kind,  block.ExpectFailure, block.ExpectFailureRange, block.Attrs.get(),
      label, std::move(deny),     std::move(failure),       tc.evaluationStage.String()};
  out.outcome = applyResultRules(details, rules, out.diags);
  return out;
}

const char* kNoPoliciesDetail =
    "No policies were evaluated for this test case: attrs and prior_attrs evaluated to empty, so "
    "no lifecycle operation could be inferred. Make the attrs and/or prior_attrs expressions "
    "produce at least one attribute (use null values for attributes that are unset).";

}  // namespace

caseResult RunTest(testContext& tc, const configs::Resource& res,
                   std::shared_ptr<const policy::InputMap> fileInputs,
                   const std::vector<configs::Resource>& resources,
                   const std::vector<configs::Datasource>& datasources,
                   const std::vector<std::string>& targets, const ResourceValues& attrsByResource,
                   const ResourceValues& priorByResource, resourceCaseContexts& contexts) {
  caseResult out;
  EvalContextResult plugins = tc.buildPluginEvalContext();
  out.diags.Extend(plugins.diags);
  const std::shared_ptr<const vyr::EvalContext> caseCtx = contexts.For(plugins.ctx);

  auto inputs = configs::PrepareInputsBlockWithContext(
      res.InputsBlock ? &*res.InputsBlock : nullptr, std::move(fileInputs), caseCtx.get());
  out.diags.Extend(inputs.diags);

  TypedValue attrs;
  if (auto it = attrsByResource.find(&res); it != attrsByResource.end()) {
    attrs = it->second;
  } else if (res.Attrs) {
    attrs = evaluate(*res.Attrs, caseCtx.get(), out.diags);
  } else {
    attrs = value::NullVal(value::ValueType::EmptyObject());
  }
  TypedValue prior;
  if (auto it = priorByResource.find(&res); it != priorByResource.end()) {
    prior = it->second;
  } else if (res.PriorAttrs) {
    prior = evaluate(*res.PriorAttrs, caseCtx.get(), out.diags);
  }
  if (out.diags.HasErrors()) return out;

  const TypedValue meta = inferOrOverrideOperation(res.Attrs != nullptr, attrs,
                                                   res.PriorAttrs != nullptr, prior, res.Meta);
  const policy::lang::Callbacks callbacks =
      makeCallbacks({&resources, &attrsByResource, caseCtx, &datasources});
  policy::EvaluateOpts opts;
  opts.Inputs = inputs.inputs;
  opts.Targets = targets;
  const trace::Context never;
  const auto details =
      tc.engine->EvaluatePoliciesFor(never, res.Type, attrs, prior, meta, callbacks, opts);
  printInfo(tc, details);

  if (details.empty() && operationFromMetadata(meta).empty()) {
    if (res.ExpectFailure) {
      out.diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Missing expected failure",
                                           kNoPoliciesDetail, res.ExpectFailureRange));
      out.outcome = caseOutcome::fail;
      return out;
    }
    out.diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "No policies evaluated",
                                         kNoPoliciesDetail, res.NameLabelRange));
    out.outcome = caseOutcome::skipped;
    return out;
  }
  const vyr::Attribute* attrsAttr = res.Attrs.get();
  caseRules rules{"resource",
                  res.ExpectFailure,
                  res.ExpectFailureRange,
                  attrsAttr,
                  res.NameLabelRange,
                  [&res](const vyr::DiagnosticPtr& d) { return wrapDenyDiagnostic(d, res); },
                  [&res, attrsAttr](const vyr::DiagnosticPtr& d) {
                    return wrapFailureDiagnostic(d, res, attrsAttr);
                  },
                  tc.evaluationStage.String()};
  out.outcome = applyResultRules(details, rules, out.diags);
  return out;
}

caseResult RunProviderTest(testContext& tc, const configs::Provider& provider,
                           std::shared_ptr<const policy::InputMap> fileInputs,
                           const std::vector<std::string>& targets,
                           const std::shared_ptr<const vyr::EvalContext>& fileCtx) {
  return runTargetCase(
      tc, provider, "provider", provider.TypeLabelRange, std::move(fileInputs), targets, fileCtx,
      [&provider](const vyr::DiagnosticPtr& d) { return wrapProviderDenyDiagnostic(d, provider); },
      [&provider](const vyr::DiagnosticPtr& d) {
        return wrapProviderFailureDiagnostic(d, provider);
      },
      [&](const TypedValue& attrs, const policy::lang::Callbacks& cb,
          const policy::EvaluateOpts& opts) {
        const trace::Context never;
        return tc.engine->EvaluateProviderPoliciesFor(never, provider.Type, attrs, provider.Meta,
                                                      cb, opts);
      });
}

caseResult RunModuleTest(testContext& tc, const configs::Module& module,
                         std::shared_ptr<const policy::InputMap> fileInputs,
                         const std::vector<std::string>& targets,
                         const std::shared_ptr<const vyr::EvalContext>& fileCtx) {
  return runTargetCase(
      tc, module, "module", module.SourceLabelRange, std::move(fileInputs), targets, fileCtx,
      [&module](const vyr::DiagnosticPtr& d) { return wrapModuleDenyDiagnostic(d, module); },
      [&module](const vyr::DiagnosticPtr& d) { return wrapModuleFailureDiagnostic(d, module); },
      [&](const TypedValue& attrs, const policy::lang::Callbacks& cb,
          const policy::EvaluateOpts& opts) {
        const trace::Context never;
        return tc.engine->EvaluateModulePoliciesFor(never, module.Source, attrs, module.Meta, cb,
                                                    opts);
      });
}

}  // namespace ovpolicy::test
