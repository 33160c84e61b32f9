// The `locals` block of a test file, resolved in passes.
#pragma once

// Thread-safety: stateless; the returned context is new and owned by the caller.

#include <map>
#include <memory>
#include <string>

#include "test/configs/test_file.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test::configs {

/// The resolved locals by name, the context holding them as `local`, and the diagnostics of the
/// locals that never resolved.
struct LocalsResult {
  std::map<std::string, value::TypedValue> Values;
  /// Null when there is no block.
  std::shared_ptr<vyr::EvalContext> Ctx;
  vyr::Diagnostics Diags;
};

/// Resolves the locals of `block` (may be null) in passes: each pass sees the locals resolved in
/// earlier ones; a pass that resolves nothing reports the still-pending locals and ends.
LocalsResult PrepareLocalsBlock(const LocalsBlock* block);

}  // namespace ovpolicy::test::configs
