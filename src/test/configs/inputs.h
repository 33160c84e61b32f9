// The `inputs` blocks of a test file and of its cases.
#pragma once

// Thread-safety: stateless; the returned map is new.

#include <memory>

#include "policy/runtime/evaluation_data.h"
#include "test/configs/test_file.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test::configs {

/// The inputs of a block over outer ones, and the diagnostics of evaluating them.
struct InputsResult {
  /// `outer` itself when there is no block.
  std::shared_ptr<const policy::runtime::InputMap> Inputs;
  vyr::Diagnostics Diags;
};

/// Evaluates each attribute of `block` (may be null) in `ctx` (may be null) into a value input
/// (also when it fails) and adds the entries of `outer` (may be null) it does not set.
InputsResult PrepareInputsBlockWithContext(const InputsBlock* block,
                                           std::shared_ptr<const policy::runtime::InputMap> outer,
                                           const vyr::EvalContext* ctx);

}  // namespace ovpolicy::test::configs
