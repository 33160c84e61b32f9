// The evaluation context that the resource cases of one test file share.
#pragma once

// Thread-safety: one per run of a file's cases, used by the thread that runs them, except that
// `For` may also be called by a lookup on an evaluation thread; the contexts it hands out are
// never changed afterwards and may be read from any thread.

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "policy/lang/callbacks.h"
#include "sync/mutex.h"
#include "sync/thread_annotations.h"
#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test {

/// The case context of the resource cases of one prepared file: the file context, then the
/// plugin functions, then `data`, with the prepared resource values published over them. Its
/// inputs are the same for every case of the file, so it is built once per plugin context and
/// every case gets the same context.
class ResourceCaseContexts {
 public:
  /// Over the file context `fileCtx` (may be null), the file's data blocks and its prepared
  /// `attrs` values; the blocks and the values must outlive this object.
  ResourceCaseContexts(std::shared_ptr<const vyr::EvalContext> fileCtx,
                       const std::vector<configs::Datasource>& datasources,
                       const ResourceValues& attrs);

  /// The case context with the plugin function context `plugins` (may be null).
  std::shared_ptr<const vyr::EvalContext> For(
      const std::shared_ptr<const vyr::EvalContext>& plugins);
  /// The host lookups of the resource cases over `resources` (which must outlive this object)
  /// with the case context `For(plugins)`, the same for every case: built once per plugin
  /// context. The case context is asked for only by a lookup that evaluates a block.
  const policy::lang::Callbacks& Lookups(const std::shared_ptr<const vyr::EvalContext>& plugins,
                                         const std::vector<configs::Resource>& resources);

 private:
  std::shared_ptr<const vyr::EvalContext> fileCtx_;
  const std::vector<configs::Datasource>& datasources_;
  const ResourceValues& attrs_;
  sync::Mutex mu_;
  // The `data` context of the file (null without a data block that gave a value), once built.
  bool dataBuilt_ OV_GUARDED_BY(mu_) = false;
  std::shared_ptr<const vyr::EvalContext> data_ OV_GUARDED_BY(mu_);
  // The case contexts built so far, each with the plugin context it was built over (kept alive
  // here, so no other context can take its address). There are at most two: without plugin
  // functions while listing them fails, and with the cached ones.
  std::vector<
      std::pair<std::shared_ptr<const vyr::EvalContext>, std::shared_ptr<const vyr::EvalContext>>>
      built_ OV_GUARDED_BY(mu_);
  // The lookups made so far, each with the plugin context its case context is built over; a
  // deque, so that a reference handed out stays valid when another is made.
  std::deque<std::pair<std::shared_ptr<const vyr::EvalContext>, policy::lang::Callbacks>> lookups_;
};

}  // namespace ovpolicy::test
