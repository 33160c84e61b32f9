// What the policy-file targets do with a parsed file, whichever form it was written in.
#pragma once

#include <memory>
#include <string>

#include "vyr/body.h"

// Thread-safety: stateless functions; each call works on its own records.
namespace ovpolicy::fuzz {

/// Puts `file` as `name` into the policy set "set" and runs it through the six policy block
/// parsers, the shadowing validator and the graph they make, then the provider
/// version-constraint check, as loading a policy directory does.
void RunPolicyFile(const std::shared_ptr<const vyr::File>& file, const std::string& name);

}  // namespace ovpolicy::fuzz
