#include "test/case_contexts.h"

#include "test/eval_contexts.h"

namespace ovpolicy::test {

resourceCaseContexts::resourceCaseContexts(std::shared_ptr<const vyr::EvalContext> fileCtx,
                                           const std::vector<configs::Datasource>& datasources,
                                           const ResourceValues& attrs)
    : fileCtx_(std::move(fileCtx)), datasources_(datasources), attrs_(attrs) {}

std::shared_ptr<const vyr::EvalContext> resourceCaseContexts::For(
    const std::shared_ptr<const vyr::EvalContext>& plugins) {
  for (const auto& [over, ctx] : built_) {
    if (over == plugins) return ctx;
  }
  if (!dataBuilt_) {
    data_ = buildDataEvalContext(datasources_);
    dataBuilt_ = true;
  }
  const auto first = mergeEvalContexts({fileCtx_.get(), plugins.get()});
  const auto second = mergeEvalContexts({first.get(), data_.get()});
  std::shared_ptr<const vyr::EvalContext> ctx = resourceEvalContext(second.get(), attrs_);
  built_.emplace_back(plugins, ctx);
  return ctx;
}

}  // namespace ovpolicy::test
