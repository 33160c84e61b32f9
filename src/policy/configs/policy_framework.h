// The preparation framework of policy files: the six parsers in their order and the shadowing
// validator.
#pragma once

#include "policy/configs/policy_files.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/framework.h"

// Thread-safety: parsers keep no state between calls; the records they fill belong to the preparing
// thread.
namespace ovpolicy::policy::configs {

/// The framework over policy files.
using PolicyFramework = runtime::framework::Framework<PolicyFiles, runtime::EvalNodeData>;

/// A framework whose record is `data` and whose parsers are, in order, those of `policy`,
/// `input`, `locals`, `resource_policy`, `provider_policy` and `module_policy` blocks, with the
/// local-shadowing validator.
PolicyFramework NewPolicyFramework(PolicyFiles data);

}  // namespace ovpolicy::policy::configs
