/*
 * Runs single test cases against the policy engine and turns the engine's details into an outcome
 * plus diagnostics. Each runner prepares the inputs, evaluates the block's state attributes, stops
 * if that gave errors, calls the engine, prints info lines and lets ApplyResultRules judge the
 * details. Provider and module cases share one template and differ in the engine call and the
 * diagnostic wrappers they pass to it. Resource cases have their own path because they also carry
 * a prior state, an inferred operation and contexts shared across their file.
 */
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
void printInfo(const TestContext& tc,
               const std::vector<policy::runtime::PolicyEvaluationDetail>& details) {
  if (tc.Streams != nullptr) PrintPolicyInfo(*tc.Streams, details);
}

// Evaluates a state attribute of a case in `ctx`, keeping its diagnostics.
TypedValue evaluate(const vyr::Attribute& attr, const vyr::EvalContext* ctx,
                    vyr::Diagnostics& diags) {
  // An attribute without an expression counts as a null empty object and adds no diagnostic.
  if (!attr.Expr) return value::NullVal(value::ValueType::EmptyObject());
  vyr::ValueResult r = attr.Expr->Value(ctx);
  // The value is returned even when evaluation reported errors, so callers must check `diags` for
  // errors before they hand it to the engine.
  diags.Extend(r.Diags);
  return std::move(r.Value);
}

// What provider and module cases share: their block's fields and how to call the engine.
template <class Block>
CaseResult runTargetCase(
    TestContext& tc, const Block& block, std::string_view kind, const vyr::Range& label,
    std::shared_ptr<const policy::InputMap> fileInputs, const std::vector<std::string>& targets,
    const std::shared_ptr<const vyr::EvalContext>& fileCtx, CaseWrapper deny, CaseWrapper failure,
    const std::function<std::vector<policy::runtime::PolicyEvaluationDetail>(
        const TypedValue&, const policy::lang::Callbacks&, const policy::EvaluateOpts&)>& call) {
  // The outcome starts as `fail`, so an early return with errors below reports a failed case
  // without setting it.
  CaseResult out;
  // Takes a null block when the case has no inputs of its own. The block is evaluated against the
  // file context alone, since the plugin context is built only afterwards.
  auto inputs = configs::PrepareInputsBlockWithContext(
      block.InputsBlock ? &*block.InputsBlock : nullptr, std::move(fileInputs), fileCtx.get());
  out.Diags.Extend(inputs.Diags);
  EvalContextResult plugins = tc.BuildPluginEvalContext();
  out.Diags.Extend(plugins.Diags);
  // The merge works on raw pointers, with `fileCtx` and `plugins` holding both contexts until the
  // function ends.
  const auto caseCtx = MergeEvalContexts({fileCtx.get(), plugins.Ctx.get()});

  // Three sources in order: the written `attrs`, a dynamic value at the setup stage, a null empty
  // object at other stages. A provider case without `attrs` thus reaches the engine with different
  // values under "setup" and "plan".
  TypedValue attrs;
  if (block.Attrs) {
    attrs = evaluate(*block.Attrs, caseCtx.get(), out.Diags);
  } else if (tc.EvaluationStage == types::EvaluationStage::Setup()) {
    attrs = value::DynamicVal();
  } else {
    attrs = value::NullVal(value::ValueType::EmptyObject());
  }
  // Checked once after inputs, plugins and attributes, so that the errors of all three are
  // reported together. Warnings don't stop the case and stay in the result.
  if (out.Diags.HasErrors()) return out;

  policy::EvaluateOpts opts;
  opts.Inputs = inputs.Inputs;
  opts.Targets = targets;
  // Provider and module cases get callbacks made from an empty argument; the lookups over a file's
  // resource blocks belong to resource cases.
  const auto details = call(attrs, MakeCallbacks({}), opts);
  printInfo(tc, details);
  // Fields are filled by position, so this list must follow the member order of CaseRules: kind,
  // expectation and its range, attrs, fallback range, the two wrappers, stage.
  CaseRules rules{
      kind,  block.ExpectFailure, block.ExpectFailureRange, block.Attrs.get(),
      label, std::move(deny),     std::move(failure),       tc.EvaluationStage.String()};
  out.Outcome = ApplyResultRules(details, rules, out.Diags);
  return out;
}

// Used for both the error and the warning that RunTest gives when nothing could be evaluated,
// since the cause is the same and only the expectation differs.
const char* kNoPoliciesDetail =
    "No policies were evaluated for this test case: attrs and prior_attrs evaluated to empty, so "
    "no lifecycle operation could be inferred. Make the attrs and/or prior_attrs expressions "
    "produce at least one attribute (use null values for attributes that are unset).";

}  // namespace

// Prefers values already prepared for the file over evaluating the block again, then infers the
// operation and evaluates the policies for the resource type. This is the one runner here that can
// return `skipped`.
CaseResult RunTest(TestContext& tc, const configs::Resource& res,
                   std::shared_ptr<const policy::InputMap> fileInputs,
                   const std::vector<configs::Resource>& resources,
                   const std::vector<std::string>& targets, const ResourceValues& attrsByResource,
                   const ResourceValues& priorByResource, ResourceCaseContexts& contexts) {
  CaseResult out;
  EvalContextResult plugins = tc.BuildPluginEvalContext();
  // Added before anything else is evaluated, so plugin diagnostics come first in the case's
  // output.
  out.Diags.Extend(plugins.Diags);
  // The case context, built once per file, is asked for only by what evaluates in it.
  auto caseCtx = [&] { return contexts.For(plugins.Ctx); };

  // The case context is requested here only if there is an inputs block. A resource with prepared
  // values and no such block therefore never asks for it in these steps.
  auto inputs = configs::PrepareInputsBlockWithContext(
      res.InputsBlock ? &*res.InputsBlock : nullptr, std::move(fileInputs),
      res.InputsBlock ? caseCtx().get() : nullptr);
  out.Diags.Extend(inputs.Diags);

  TypedValue attrs;
  // The maps are keyed by the address of the block, so `res` must be the very object they were
  // filled from; a copy would miss its entry and be evaluated anew.
  if (auto it = attrsByResource.find(&res); it != attrsByResource.end()) {
    attrs = it->second;
  } else if (res.Attrs) {
    attrs = evaluate(*res.Attrs, caseCtx().get(), out.Diags);
  } else {
    attrs = value::NullVal(value::ValueType::EmptyObject());
  }
  // With neither a prepared value nor `prior_attrs`, this stays a default-constructed value,
  // unlike `attrs`, which falls back to a null empty object.
  TypedValue prior;
  if (auto it = priorByResource.find(&res); it != priorByResource.end()) {
    prior = it->second;
  } else if (res.PriorAttrs) {
    prior = evaluate(*res.PriorAttrs, caseCtx().get(), out.Diags);
  }
  // Must come before the operation is inferred, because the values of a failed evaluation say
  // nothing reliable about it.
  if (out.Diags.HasErrors()) return out;

  // Whether each attribute was written is passed beside its value, because a missing attribute and
  // one that evaluated to null can't be told apart by the value alone.
  const TypedValue meta = InferOrOverrideOperation(res.Attrs != nullptr, attrs,
                                                   res.PriorAttrs != nullptr, prior, res.Meta);
  const policy::lang::Callbacks& callbacks = contexts.Lookups(plugins.Ctx, resources);
  policy::EvaluateOpts opts;
  opts.Inputs = inputs.Inputs;
  opts.Targets = targets;
  const trace::Context never;
  const auto details =
      tc.Engine->EvaluatePoliciesFor(never, res.Type, attrs, prior, meta, callbacks, opts);
  printInfo(tc, details);

  // Both conditions are needed. With an operation but no details, the case goes on to the result
  // rules, which find nothing worse than Allow: it passes, or fails if a failure was expected.
  if (details.empty() && OperationFromMetadata(meta).empty()) {
    // An expected failure can't be met when nothing ran, so this is an error at the expectation's
    // range rather than a skip.
    if (res.ExpectFailure) {
      out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Missing expected failure",
                                           kNoPoliciesDetail, res.ExpectFailureRange));
      out.Outcome = CaseOutcome::fail;
      return out;
    }
    out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "No policies evaluated",
                                         kNoPoliciesDetail, res.NameLabelRange));
    out.Outcome = CaseOutcome::skipped;
    return out;
  }
  const vyr::Attribute* attrsAttr = res.Attrs.get();
  // The wrappers capture `res` by reference, which holds because the rules are used and dropped
  // within this call.
  CaseRules rules{"resource",
                  res.ExpectFailure,
                  res.ExpectFailureRange,
                  attrsAttr,
                  res.NameLabelRange,
                  [&res](const vyr::DiagnosticPtr& d) { return WrapDenyDiagnostic(d, res); },
                  [&res, attrsAttr](const vyr::DiagnosticPtr& d) {
                    return WrapFailureDiagnostic(d, res, attrsAttr);
                  },
                  tc.EvaluationStage.String()};
  out.Outcome = ApplyResultRules(details, rules, out.Diags);
  return out;
}

CaseResult RunProviderTest(TestContext& tc, const configs::Provider& provider,
                           std::shared_ptr<const policy::InputMap> fileInputs,
                           const std::vector<std::string>& targets,
                           const std::shared_ptr<const vyr::EvalContext>& fileCtx) {
  // The type label serves as the fallback range for diagnostics that point nowhere in `attrs`.
  return runTargetCase(
      tc, provider, "provider", provider.TypeLabelRange, std::move(fileInputs), targets, fileCtx,
      [&provider](const vyr::DiagnosticPtr& d) { return WrapProviderDenyDiagnostic(d, provider); },
      [&provider](const vyr::DiagnosticPtr& d) {
        return WrapProviderFailureDiagnostic(d, provider);
      },
      [&](const TypedValue& attrs, const policy::lang::Callbacks& cb,
          const policy::EvaluateOpts& opts) {
        const trace::Context never;
        return tc.Engine->EvaluateProviderPoliciesFor(never, provider.Type, attrs, provider.Meta,
                                                      cb, opts);
      });
}

CaseResult RunModuleTest(TestContext& tc, const configs::Module& module,
                         std::shared_ptr<const policy::InputMap> fileInputs,
                         const std::vector<std::string>& targets,
                         const std::shared_ptr<const vyr::EvalContext>& fileCtx) {
  // Works like the provider case, but the policies are selected by the module's source and the
  // source label is the fallback range.
  return runTargetCase(
      tc, module, "module", module.SourceLabelRange, std::move(fileInputs), targets, fileCtx,
      [&module](const vyr::DiagnosticPtr& d) { return WrapModuleDenyDiagnostic(d, module); },
      [&module](const vyr::DiagnosticPtr& d) { return WrapModuleFailureDiagnostic(d, module); },
      [&](const TypedValue& attrs, const policy::lang::Callbacks& cb,
          const policy::EvaluateOpts& opts) {
        const trace::Context never;
        return tc.Engine->EvaluateModulePoliciesFor(never, module.Source, attrs, module.Meta, cb,
                                                    opts);
      });
}

}  // namespace ovpolicy::test
