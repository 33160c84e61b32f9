#include "test/test_context.h"

#include <utility>

#include "policy/diagnostics/attribute_range.h"
#include "policy/runtime/plugin_function.h"
#include "test/configs/inputs.h"
#include "test/configs/locals.h"
#include "test/configs/resource_attrs.h"
#include "test/eval_contexts.h"
#include "validate/mock.h"

namespace ovpolicy::test {

NewTestContextResult newTestContext(vyr::vyrparse::Parser& parser,
                                    const policy::runtime::framework::FileMap& policyFiles,
                                    const meta::inputs::Inputs& inputs,
                                    std::span<const std::string> env,
                                    policy::runtime::PluginMap plugins,
                                    meta::streams::Streams* streams, types::EvaluationStage stage) {
  NewTestContextResult res;
  meta::inputs::PolicyOptsResult opts = inputs.ToPolicyOpts(parser, env);
  res.diags.Extend(opts.Diags);
  auto inputMap = std::make_shared<policy::InputMap>(opts.Inputs.begin(), opts.Inputs.end());
  policy::EngineOpts engineOpts;
  engineOpts.Inputs = inputMap;
  policy::NewResult built = policy::New(trace::Context{}, policyFiles, engineOpts);
  res.diags.Extend(built.Diags);
  if (built.Diags.HasErrors() || built.Engine == nullptr) return res;
  auto ctx = std::make_unique<testContext>();
  ctx->engine = std::move(built.Engine);
  ctx->streams = streams;
  ctx->parser = &parser;
  ctx->plugins = std::move(plugins);
  ctx->evaluationStage = std::move(stage);
  res.context = std::move(ctx);
  return res;
}

EvalContextResult testContext::buildPluginEvalContext() {
  EvalContextResult res;
  if (pluginEvalCtx != nullptr) {
    res.ctx = pluginEvalCtx;
    return res;
  }
  vyr::EvalContext::FunctionMap functions;
  const trace::Context never;
  for (const auto& [name, plugin] : plugins) {
    if (plugin == nullptr) continue;
    policy::plugins::ListFunctionsResult listed = plugin->ListFunctions(never);
    res.diags.Extend(listed.Diags);
    for (const auto& [fname, fn] : listed.Functions) {
      functions["plugin::" + name + "::" + fname] =
          policy::runtime::PluginFunction(never, plugin, fname, fn);
    }
  }
  if (res.diags.HasErrors()) return res;
  pluginEvalCtx = vyr::EvalContext::New(std::nullopt, std::move(functions));
  res.ctx = pluginEvalCtx;
  return res;
}

PrepareResult testContext::prepareTestFile(const configs::TestFile& file) {
  PrepareResult res;
  configs::LocalsResult locals =
      configs::PrepareLocalsBlock(file.LocalsBlock ? &*file.LocalsBlock : nullptr);
  res.diags.Extend(locals.diags);
  configs::InputsResult inputs = configs::PrepareInputsBlockWithContext(
      file.InputsBlock ? &*file.InputsBlock : nullptr, nullptr, locals.ctx.get());
  res.diags.Extend(inputs.diags);
  if (res.diags.HasErrors()) return res;
  auto data = buildDataEvalContext(file.Datasources);
  auto first = mergeEvalContexts({locals.ctx.get(), data.get()});
  EvalContextResult plugin = buildPluginEvalContext();
  res.diags.Extend(plugin.diags);
  std::shared_ptr<const vyr::EvalContext> evalCtx =
      mergeEvalContexts({first.get(), plugin.ctx.get()});
  configs::ResourceAttrsResult attrs =
      configs::EvaluateAllResourceAttrs(file.Resources, evalCtx.get());
  res.diags.Extend(attrs.diags);
  if (attrs.diags.HasErrors()) return res;
  auto prepared = std::make_shared<preparedTestFile>();
  prepared->inputs = std::move(inputs.inputs);
  prepared->evalCtx = std::move(evalCtx);
  prepared->resourceAttrs = std::move(attrs.values);
  res.file = std::move(prepared);
  return res;
}

MockResult testContext::prepareResourceMock(const configs::Resource& r, const vyr::Attribute* attr,
                                            const value::TypedValue& v,
                                            const vyr::EvalContext* ctx) const {
  const vyr::Range& range = attr != nullptr ? attr->Range : r.TypeLabelRange;
  validate::MockFit fit = validate::PrepareResourceMock(schemas.get(), r.Type, v, range);
  MockResult res{std::move(fit.value), {}};
  if (attr == nullptr) {
    res.diags = std::move(fit.diags);
    return res;
  }
  for (const auto& d : fit.diags) {
    auto copy = std::make_shared<vyr::Diagnostic>(*d);
    copy->Subject =
        policy::diagnostics::AttributeRangeFromDiagnostic(*d, attr, ctx, r.TypeLabelRange);
    res.diags.Append(std::move(copy));
  }
  return res;
}

vyr::Diagnostics testContext::PreflightTestFile(const configs::TestFile& file) {
  prepared.erase(&file);
  PrepareResult pr = prepareTestFile(file);
  vyr::Diagnostics diags = pr.diags;
  if (pr.diags.HasErrors() || pr.file == nullptr) return diags;
  preparedTestFile& p = *pr.file;
  auto attrsCtx = resourceEvalContext(p.evalCtx.get(), p.resourceAttrs);
  for (const auto& r : file.Resources) {
    MockResult m = prepareResourceMock(r, r.Attrs.get(), p.resourceAttrs[&r], attrsCtx.get());
    diags.Extend(m.diags);
    p.resourceAttrs[&r] = std::move(m.value);
  }
  auto priorCtx = resourceEvalContext(p.evalCtx.get(), p.resourceAttrs);
  for (const auto& r : file.Resources) {
    if (r.PriorAttrs == nullptr || r.PriorAttrs->Expr == nullptr) continue;
    vyr::ValueResult v = r.PriorAttrs->Expr->Value(priorCtx.get());
    diags.Extend(v.Diags);
    if (v.Diags.HasErrors()) continue;
    MockResult m = prepareResourceMock(r, r.PriorAttrs.get(), v.Value, priorCtx.get());
    diags.Extend(m.diags);
    p.priorAttrs[&r] = std::move(m.value);
  }
  if (diags.HasErrors()) return diags;
  prepared[&file] = std::move(pr.file);
  return diags;
}

}  // namespace ovpolicy::test
