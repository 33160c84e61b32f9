// Test support: policy nodes read from a small policy file, and one evaluation walking them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/runtime/detail_store.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"

// Thread-safety: for tests: one thread at a time.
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

/// What one walk of a fixture gave: the evaluation's details and the nodes that failed.
struct FixtureWalk {
  std::vector<PolicyEvaluationDetail> Details;
  framework::graph::WalkErrors Failed;
};

/// Walks the set-level locals and the policies of `fixture` in one graph, each joined to the
/// parents it names that the graph holds (inputs and locals stored in the set's context
/// beforehand stand in for the others), then closes `data` and returns its details.
FixtureWalk WalkFixture(const trace::Context& ctx, const PolicyFixture& fixture,
                        EvaluationData& data);

}  // namespace ovpolicy::policy::runtime::testing
