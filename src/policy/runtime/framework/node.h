// One graph node as a parser makes it, before it joins the graph.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "policy/runtime/framework/graph/node.h"
#include "vyr/range.h"

// Thread-safety: a node is made by one parser, then immutable and safe to share.
namespace ovpolicy::policy::runtime::framework {

/// A node made by a parser: its implementation, its edges by key and where it was declared.
/// `D` is the node data of the graph the node joins.
template <class D>
struct Node {
  /// The implementation, handed to `Graph::AddNode` unchanged.
  graph::GraphNodePtr Impl;
  /// Keys of the nodes this node depends on.
  std::vector<std::string> Parents;
  /// Keys of the nodes that depend on this node.
  std::vector<std::string> Children;
  /// The configuration that made the node; graph diagnostics point at it.
  std::optional<vyr::Range> Source;
};

}  // namespace ovpolicy::policy::runtime::framework
