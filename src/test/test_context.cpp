/*
 * Builds the state of a test run and makes each test file ready for its cases. Preparing a file
 * evaluates its locals first, then the inputs that may use them, then joins locals, data and
 * plugin functions into one context for the resource `attrs`. Preflight runs that preparation,
 * fits the `attrs` to the schemas, and only then evaluates and fits `prior_attrs`, which see the
 * fitted values. A file is stored as prepared only if no step gave an error. The schemas must be
 * set on the context before preflight for the fitting to use them.
 */
#include "test/test_context.h"

#include <optional>
#include <utility>
#include <vector>

#include "policy/diagnostics/attribute_range.h"
#include "policy/runtime/plugin_function.h"
#include "test/configs/inputs.h"
#include "test/configs/locals.h"
#include "test/configs/resource_attrs.h"
#include "test/eval_contexts.h"
#include "validate/mock.h"

namespace ovpolicy::test {

// Errors from the inputs are passed on but don't stop the engine from being built, so a context
// can come back together with errors. Callers must check `Diags` as well as the pointer.
NewTestContextResult NewTestContext(vyr::vyrparse::Parser& parser,
                                    const policy::runtime::framework::FileMap& policyFiles,
                                    const meta::inputs::Inputs& inputs,
                                    std::span<const std::string> env,
                                    policy::runtime::PluginMap plugins,
                                    meta::streams::Streams* streams, types::EvaluationStage stage) {
  NewTestContextResult res;
  meta::inputs::PolicyOptsResult opts = inputs.ToPolicyOpts(parser, env);
  res.Diags.Extend(opts.Diags);
  auto inputMap = std::make_shared<policy::InputMap>(opts.Inputs.begin(), opts.Inputs.end());
  policy::EngineOpts engineOpts;
  engineOpts.Inputs = inputMap;
  policy::NewResult built = policy::New(trace::Context{}, policyFiles, engineOpts);
  res.Diags.Extend(built.Diags);
  if (built.Diags.HasErrors() || built.Engine == nullptr) return res;
  auto ctx = std::make_unique<TestContext>();
  ctx->Engine = std::move(built.Engine);
  ctx->Streams = streams;
  ctx->Parser = &parser;
  ctx->Plugins = std::move(plugins);
  ctx->EvaluationStage = std::move(stage);
  res.Context = std::move(ctx);
  return res;
}

EvalContextResult TestContext::BuildPluginEvalContext() {
  EvalContextResult res;
  // A cached context comes back without diagnostics, so warnings from the first listing are
  // reported once and not again for each file.
  if (PluginEvalCtx != nullptr) {
    res.Ctx = PluginEvalCtx;
    return res;
  }
  vyr::EvalContext::FunctionMap functions;
  const trace::Context never;
  for (const auto& [name, plugin] : Plugins) {
    if (plugin == nullptr) continue;
    policy::plugins::ListFunctionsResult listed = plugin->ListFunctions(never);
    res.Diags.Extend(listed.Diags);
    for (const auto& [fname, fn] : listed.Functions) {
      // Function `f` of plugin `p` is stored as "plugin::p::f", so equal function names in
      // different plugins don't collide.
      functions["plugin::" + name + "::" + fname] =
          policy::runtime::PluginFunction(never, plugin, fname, fn);
    }
  }
  // Checked after the whole loop, so the errors of all plugins are gathered. Nothing is cached on
  // failure, and the next call lists again.
  if (res.Diags.HasErrors()) return res;
  PluginEvalCtx = vyr::EvalContext::New(std::nullopt, std::move(functions));
  res.Ctx = PluginEvalCtx;
  return res;
}

PrepareResult TestContext::PrepareTestFile(const configs::TestFile& file) {
  PrepareResult res;
  configs::LocalsResult locals =
      configs::PrepareLocalsBlock(file.LocalsBlock ? &*file.LocalsBlock : nullptr);
  res.Diags.Extend(locals.Diags);
  configs::InputsResult inputs = configs::PrepareInputsBlockWithContext(
      file.InputsBlock ? &*file.InputsBlock : nullptr, nullptr, locals.Ctx.get());
  res.Diags.Extend(inputs.Diags);
  // Waits until both blocks are done, so errors in the locals and in the inputs are reported
  // together.
  if (res.Diags.HasErrors()) return res;
  auto data = BuildDataEvalContext(file.Datasources);
  auto first = MergeEvalContexts({locals.Ctx.get(), data.get()});
  EvalContextResult plugin = BuildPluginEvalContext();
  res.Diags.Extend(plugin.Diags);
  std::shared_ptr<const vyr::EvalContext> evalCtx =
      MergeEvalContexts({first.get(), plugin.Ctx.get()});
  configs::ResourceAttrsResult attrs =
      configs::EvaluateAllResourceAttrs(file.Resources, evalCtx.get());
  res.Diags.Extend(attrs.Diags);
  // Looks at the `attrs` errors only. After a failed plugin listing, `File` can be set while
  // `Diags` holds errors, so callers have to test both.
  if (attrs.Diags.HasErrors()) return res;
  auto prepared = std::make_shared<PreparedTestFile>();
  prepared->Inputs = std::move(inputs.Inputs);
  prepared->EvalCtx = std::move(evalCtx);
  prepared->ResourceAttrs = std::move(attrs.Values);
  res.File = std::move(prepared);
  return res;
}

MockResult TestContext::PrepareResourceMock(const configs::Resource& r, const vyr::Attribute* attr,
                                            const value::TypedValue& v,
                                            const vyr::EvalContext* ctx) const {
  return PrepareResourceMock(r, attr, v, [ctx] { return ctx; });
}

// Looks the schemas up on each call; a loop over many resources of one type does better to keep
// the schema and call `PlaceMock`.
MockResult TestContext::PrepareResourceMock(
    const configs::Resource& r, const vyr::Attribute* attr, const value::TypedValue& v,
    const std::function<const vyr::EvalContext*()>& ctx) const {
  return PlaceMock(validate::ResourceMockSchema(Schemas.get(), r.Type), r, attr, v, ctx);
}

MockResult TestContext::PlaceMock(const validate::ResourceMockSchema& schema,
                                  const configs::Resource& r, const vyr::Attribute* attr,
                                  const value::TypedValue& v,
                                  const std::function<const vyr::EvalContext*()>& ctx) {
  const vyr::Range& range = attr != nullptr ? attr->Range : r.TypeLabelRange;
  validate::MockFit fit = schema.Fit(v, range);
  MockResult res{std::move(fit.Value), {}};
  // Without an attribute there is no expression to point into, and the diagnostics already carry
  // the type label range given to `Fit`.
  if (attr == nullptr || fit.Diags.empty()) {
    res.Diags = std::move(fit.Diags);
    return res;
  }
  // Asked for once and only from here on, so a value that fits without diagnostics never causes a
  // context to be built.
  const vyr::EvalContext* placed = ctx();
  for (const auto& d : fit.Diags) {
    // The subject is changed on a copy, which leaves the diagnostic that `Fit` gave as it was.
    auto copy = std::make_shared<vyr::Diagnostic>(*d);
    copy->Subject =
        policy::diagnostics::AttributeRangeFromDiagnostic(*d, attr, placed, r.TypeLabelRange);
    res.Diags.Append(std::move(copy));
  }
  return res;
}

vyr::Diagnostics TestContext::PreflightTestFile(const configs::TestFile& file) {
  // Dropping the old entry first means that each early return below leaves the file unprepared,
  // even if an earlier preflight had passed.
  Prepared.erase(&file);
  PrepareResult pr = PrepareTestFile(file);
  vyr::Diagnostics diags = pr.Diags;
  if (pr.Diags.HasErrors() || pr.File == nullptr) return diags;
  PreparedTestFile& p = *pr.File;
  // The contexts that a fitting diagnostic is placed in are built only when one is: the attrs
  // context over the evaluated values (so the fitted ones replace them only after the loop),
  // the prior context over the fitted ones.
  std::shared_ptr<const vyr::EvalContext> attrsCtx;
  auto attrsContext = [&]() -> const vyr::EvalContext* {
    if (attrsCtx == nullptr) attrsCtx = ResourceEvalContext(p.EvalCtx.get(), p.ResourceAttrs);
    return attrsCtx.get();
  };
  // The resources of a file mostly share a type, whose schemas are looked up once per run of it.
  std::optional<validate::ResourceMockSchema> schema;
  auto schemaOf = [&](const configs::Resource& r) -> const validate::ResourceMockSchema& {
    // Types a, a, b, a in file order cost three lookups. The returned reference holds only until
    // the next change of type replaces the schema.
    if (!schema || schema->Type() != r.Type) schema.emplace(Schemas.get(), r.Type);
    return *schema;
  };
  // The values of the resources in turn: the map is ordered by address, which for the blocks of
  // one file is file order, so each is the entry after the one before.
  auto valueOf =
      [&p, at = p.ResourceAttrs.begin()](const configs::Resource& r) mutable -> value::TypedValue& {
    // To be called once per resource, in file order, as each call moves the iterator on. If the
    // entry at hand belongs to another resource, the right one is found or added by key and the
    // walk goes on from there, so a different order costs a lookup and doesn't mix up values.
    if (at == p.ResourceAttrs.end() || at->first != &r) at = p.ResourceAttrs.try_emplace(&r).first;
    return (at++)->second;
  };
  std::vector<value::TypedValue> fitted;
  fitted.reserve(file.Resources.size());
  for (const auto& r : file.Resources) {
    MockResult m = PlaceMock(schemaOf(r), r, r.Attrs.get(), valueOf(r), attrsContext);
    diags.Extend(m.Diags);
    fitted.push_back(std::move(m.Value));
  }
  // The map now holds just the file's resources, in the order of `fitted`.
  auto next = fitted.begin();
  // Pairs by position: the first entry takes `fitted[0]`, the second `fitted[1]`. Both sides must
  // keep the same order and length.
  for (auto it = p.ResourceAttrs.begin(); it != p.ResourceAttrs.end() && next != fitted.end(); ++it)
    it->second = std::move(*next++);
  std::shared_ptr<const vyr::EvalContext> priorCtx;
  for (const auto& r : file.Resources) {
    if (r.PriorAttrs == nullptr || r.PriorAttrs->Expr == nullptr) continue;
    // Built at the first `prior_attrs` and shared by the rest. It has to come after the loop that
    // stores the fitted values, or these expressions would see the unfitted ones.
    if (priorCtx == nullptr) priorCtx = ResourceEvalContext(p.EvalCtx.get(), p.ResourceAttrs);
    vyr::ValueResult v = r.PriorAttrs->Expr->Value(priorCtx.get());
    diags.Extend(v.Diags);
    // Skips this resource only, so errors in later ones are still reported in the same run. No
    // `PriorAttrs` entry is made for it.
    if (v.Diags.HasErrors()) continue;
    MockResult m = PrepareResourceMock(r, r.PriorAttrs.get(), v.Value, priorCtx.get());
    diags.Extend(m.Diags);
    p.PriorAttrs[&r] = std::move(m.Value);
  }
  // Warnings don't keep a file from being stored, but a single error from any step does.
  if (diags.HasErrors()) return diags;
  Prepared[&file] = std::move(pr.File);
  return diags;
}

}  // namespace ovpolicy::test
