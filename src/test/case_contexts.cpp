/*
 * Builds the evaluation contexts and lookup callbacks for resource cases and reuses them per
 * plugin context, compared by pointer. `Lookups` defers to `For` through a captured function, so a
 * context is built only when needed.
 */
#include "test/case_contexts.h"

#include "test/callbacks.h"
#include "test/eval_contexts.h"

namespace ovpolicy::test {

ResourceCaseContexts::ResourceCaseContexts(std::shared_ptr<const vyr::EvalContext> fileCtx,
                                           const std::vector<configs::Datasource>& datasources,
                                           const ResourceValues& attrs)
    : fileCtx_(std::move(fileCtx)), datasources_(datasources), attrs_(attrs) {}

std::shared_ptr<const vyr::EvalContext> ResourceCaseContexts::For(
    const std::shared_ptr<const vyr::EvalContext>& plugins) {
  sync::MutexLock lock(mu_);
  for (const auto& [over, ctx] : built_) {
    if (over == plugins) return ctx;
  }
  // A separate flag is needed because null is a valid result for `data_`.
  if (!dataBuilt_) {
    data_ = BuildDataEvalContext(datasources_);
    dataBuilt_ = true;
  }
  const auto first = MergeEvalContexts({fileCtx_.get(), plugins.get()});
  const auto second = MergeEvalContexts({first.get(), data_.get()});
  std::shared_ptr<const vyr::EvalContext> ctx = ResourceEvalContext(second.get(), attrs_);
  built_.emplace_back(plugins, ctx);
  return ctx;
}

const policy::lang::Callbacks& ResourceCaseContexts::Lookups(
    const std::shared_ptr<const vyr::EvalContext>& plugins,
    const std::vector<configs::Resource>& resources) {
  for (const auto& [over, callbacks] : lookups_) {
    if (over == plugins) return callbacks;
  }
  LookupSources sources{&resources, &attrs_, nullptr, &datasources_};
  // Captures `this`, so the callbacks must not outlive this object. It may run on an evaluation
  // thread, which is why `For` locks.
  sources.MakeCtx = [this, plugins] { return For(plugins); };
  lookups_.emplace_back(plugins, MakeCallbacks(std::move(sources)));
  return lookups_.back().second;
}

}  // namespace ovpolicy::test
