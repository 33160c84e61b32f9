// The host callbacks of one test case: resource and data-source lookups answered from the blocks
// of the test file.
#pragma once

// Thread-safety: the callbacks only read what they captured; they may be called from several
// threads at once.

#include <functional>
#include <memory>
#include <vector>

#include "policy/lang/callbacks.h"
#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "value/typed_value.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test {

/// What the lookups of one case search; every pointer may be null (nothing to search). The
/// pointed-to blocks and values must outlive the callbacks.
struct LookupSources {
  const std::vector<configs::Resource>* Resources = nullptr;
  const ResourceValues* Prepared = nullptr;
  std::shared_ptr<const vyr::EvalContext> Ctx;
  const std::vector<configs::Datasource>* Datasources = nullptr;
  /// When `Ctx` is null: makes the context on the first lookup that evaluates a block's
  /// `attrs` (once, from whichever thread asks first); may be empty.
  std::function<std::shared_ptr<const vyr::EvalContext>()> MakeCtx = nullptr;
};

/// The lookups over `sources`: `GetResources` returns the matching resources (a tuple, or an
/// empty list), `GetDataSource` the first matching data block or an error.
policy::lang::Callbacks MakeCallbacks(LookupSources sources);

}  // namespace ovpolicy::test
