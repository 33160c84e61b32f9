// The per-policy subgraph, the parents of a policy in the engine's graph, and the list of a
// policy's expressions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"

// Thread-safety: stateless functions over a graph that one thread builds.
namespace ovpolicy::policy::runtime {

/// "ADDR.filter".
std::string FilterKey(const std::string& policyAddress);
/// "ADDR.enforce[I]".
std::string EnforceKey(const std::string& policyAddress, int index);

/// The subgraph of `policy` for one evaluation: makes the policy's scope and keeps it in the
/// evaluation, and returns the policy's shared subgraph (a node per own local with edges
/// between them, the filter, one node per enforce block after the filter and the locals they
/// read, and the commit node after everything else). Every diagnostic gathered goes to the
/// set's file diagnostics, also when a graph error ended the build (then no graph is returned).
/// An evaluation that keeps no policy graphs gets one made for it alone, of a plan of its own.
errors::Result<std::shared_ptr<const EvalGraph>> BuildPolicyGraph(const trace::Context& ctx,
                                                                  const EvalNodeData& data,
                                                                  const PolicyNode& policy);

/// Builds the shared subgraph of `policy` as `plan` says (see `PolicyNode::SharedGraph`, which
/// keeps it).
SharedPolicyGraph BuildSharedPolicyGraph(const PolicyNode& policy, const SubgraphPlan& plan);

/// What connecting one own local to the locals it reads gave: the reference diagnostics, and
/// the first refused edge, if any.
struct LocalEdgeResult {
  vyr::Diagnostics Diags;
  std::optional<framework::graph::GraphError> Err;
};
/// Connects each of `policy`'s own locals that `local`'s expression names to `local` (its own
/// name excepted: it names the set-level local); `graph` holds the own locals under their keys.
LocalEdgeResult ConnectOwnLocalEdges(EvalGraph& graph, const PolicyNode& policy,
                                     const LocalExpression& local);

/// The keys of the inputs and set-level locals that `policy`'s expressions refer to, in visit
/// order (own locals, filter, each block's condition, info and error message, the level) with
/// duplicates. A reference to one of the policy's own locals gives no key, unless it is made by
/// that local itself: it then names the set-level local of that name.
ParentKeys ResolveParents(const PolicyNode& policy);

/// The policy's expressions: own locals, filter, each block's condition, info and error message,
/// then the enforcement level, each when present.
std::vector<vyr::ExpressionPtr> PolicyExpressions(const PolicyNode& policy);

}  // namespace ovpolicy::policy::runtime
