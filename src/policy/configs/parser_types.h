// The framework types the policy file parsers are instances of.
#pragma once

#include <memory>

#include "policy/configs/policy_files.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/node.h"
#include "policy/runtime/framework/parser.h"
#include "policy/runtime/framework/validator.h"

// Thread-safety: type names only.
namespace ovpolicy::policy::configs {

namespace framework = runtime::framework;

/// A parser of policy files: it fills `PolicyFiles` and makes nodes of the engine's graph.
using Parser = framework::Parser<PolicyFiles, runtime::EvalNodeData>;
/// What one parser made of one file.
using ParseResult = framework::ParseResult<runtime::EvalNodeData>;
/// One node of the engine's graph as a parser makes it.
using Node = framework::Node<runtime::EvalNodeData>;
/// A check over `PolicyFiles` once every file is parsed.
using Validator = framework::Validator<PolicyFiles>;
/// The one shared record of a file that the locals and policies made from it hold (never null).
using SharedFile = std::shared_ptr<const framework::File>;

}  // namespace ovpolicy::policy::configs
