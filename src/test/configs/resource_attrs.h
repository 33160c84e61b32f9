// The `attrs` of a test file's resources: the reference graph between them, its circle check and
// their evaluation in file order.
#pragma once

// Thread-safety: stateless; every map and context is new.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test/configs/test_file.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test::configs {

/// "TYPE.NAME" of a resource: the name of its node in the reference graph.
std::string ResourceKey(const Resource& r);

/// Resource key to the keys of the other resources its `attrs` refers to, in reference order.
using DependencyGraph = std::map<std::string, std::vector<std::string>>;

/// The references between `resources`: a traversal `T.N...` whose root and first attribute name
/// another resource is an edge; index steps are not followed and self references are no edge.
DependencyGraph BuildDependencyGraph(const std::vector<Resource>& resources);

/// One circle of `graph` as keys, the first repeated at the end, or none. Start nodes are taken
/// in `order` (keys not in the graph skipped), then in key order.
std::optional<std::vector<std::string>> DetectCycle(const DependencyGraph& graph,
                                                    const std::vector<std::string>& order = {});

/// Resource blocks by identity (the record's address) to their values.
using ResourceAttrValues = std::map<const Resource*, value::TypedValue>;

/// The values of the resources' `attrs` and the diagnostics of evaluating them.
struct ResourceAttrsResult {
  ResourceAttrValues Values;
  vyr::Diagnostics Diags;
};

/// Evaluates every resource's `attrs` in file order in `ctx` (may be null) with the resources
/// before it published as `TYPE.NAME`; a circle of references gives one "Circular reference
/// detected" and no value.
ResourceAttrsResult EvaluateAllResourceAttrs(const std::vector<Resource>& resources,
                                             const vyr::EvalContext* ctx);

}  // namespace ovpolicy::test::configs
