// One graph node as a parser makes it, before it joins the graph.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  /// The capabilities of `Impl` when `SetImpl` set both; else the graph looks them up.
  std::optional<graph::Capabilities<D>> Caps = std::nullopt;

  /// Sets `Impl` to `impl`, of the final class `T`, and `Caps` to its capabilities.
  template <class T>
  void SetImpl(std::shared_ptr<T> impl) {
    Caps = graph::Capabilities<D>::Of(impl.get());
    Impl = std::move(impl);
  }
};

}  // namespace ovpolicy::policy::runtime::framework
