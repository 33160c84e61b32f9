// Test support: policy nodes read from a small policy file, and one evaluation walking them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/runtime/framework/file.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::runtime::testing {

/// What a fixture file holds: its record, its policies in source order, its set-level locals
/// in source order, and the diagnostics of reading it.
struct PolicyFixture {
  framework::File File;
  std::vector<std::shared_ptr<const PolicyNodeBase>> Policies;
  PolicyLocals SetLocals;
  vyr::Diagnostics Diags;
};

/// Reads `src` as the policy file `path` of the set in `setDir`: top-level `locals` blocks and
/// `resource_policy`, `provider_policy` and `module_policy` blocks with two labels, each with
/// optional `filter` and `enforcement_level` attributes, `locals` blocks and `enforce` blocks
/// (`condition`, optional `info_message` and `error_message`). Only the shape the nodes need is
/// read; the policy block parsers check much more.
PolicyFixture ReadPolicyFixture(std::string_view src, std::string path, std::string setDir,
                                std::string setName = "");

}  // namespace ovpolicy::policy::runtime::testing
