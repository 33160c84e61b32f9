// The capabilities a graph node's implementation may offer to a walk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/error.h"
#include "trace/context.h"
#include "trace/tracer.h"

// Thread-safety: interfaces; a walk calls a node's functions from its worker threads, so
// implementations are safe to share.
namespace ovpolicy::policy::runtime::framework::graph {

template <class D>
class Graph;

/// The base of every node implementation. One object may sit in several graphs at once, so an
/// implementation keeps no per-walk state; the capabilities below are found by `dynamic_cast`
/// once, when the node is added to a graph.
class GraphNode {
 public:
  virtual ~GraphNode() = default;
  /// A short text naming the implementation's kind, for traces ("policy.node.kind").
  virtual std::string_view Kind() const = 0;
};

/// The shared, immutable form in which graphs hold implementations.
using GraphNodePtr = std::shared_ptr<const GraphNode>;

/// A node that does work when it runs.
template <class D>
class ExecutableGraphNode : public virtual GraphNode {
 public:
  /// Runs the node with its data; an error marks the node failed.
  virtual std::optional<errors::Error> Execute(const trace::Context& ctx, const D& data) const = 0;
};

/// What `Expand` gives back.
template <class D>
struct Expansion {
  std::shared_ptr<Graph<D>> Subgraph;  // may be null or empty: then the node executes at once
  D Data{};                            // the data for the subgraph's starters
  std::optional<errors::Error> Err;    // set: the node failed
  // In place of `Subgraph`: a graph that nobody changes any more, walked in place and shared
  // with other walks (its nodes keep no per-walk state).
  std::shared_ptr<const Graph<D>> Shared = nullptr;
};

/// A node that grows, while it runs, into a subgraph that joins the walk.
template <class D>
class ExpandableGraphNode : public virtual GraphNode {
 public:
  /// Makes the node's subgraph; the walk owns a returned `Subgraph` from then on.
  virtual Expansion<D> Expand(const trace::Context& ctx, const D& data) const = 0;
};

/// A node that adds attributes and a name suffix to its spans.
class SpannableGraphNode : public virtual GraphNode {
 public:
  /// The attributes added to the node's spans.
  virtual std::vector<trace::Attribute> SpanAttributes() const = 0;
  /// The suffix of the expand span's name ("policy.node.expand.SUFFIX"); empty for none.
  virtual std::string SpanNameSuffix() const = 0;
};

/// The capabilities of one implementation, each null when it lacks it, as a graph records
/// them for its node.
template <class D>
struct Capabilities {
  const ExecutableGraphNode<D>* Executable = nullptr;
  const ExpandableGraphNode<D>* Expandable = nullptr;
  const SpannableGraphNode* Spannable = nullptr;

  /// Those of `impl`, of the final class `T`, known from its type without a lookup.
  template <class T>
  requires(std::is_final_v<T>&& std::is_base_of_v<GraphNode, T>) static Capabilities
      Of(const T* impl) {
    Capabilities out;
    if constexpr (std::is_base_of_v<ExecutableGraphNode<D>, T>) out.Executable = impl;
    if constexpr (std::is_base_of_v<ExpandableGraphNode<D>, T>) out.Expandable = impl;
    if constexpr (std::is_base_of_v<SpannableGraphNode, T>) out.Spannable = impl;
    return out;
  }
  /// Those of `impl`, looked up by `dynamic_cast`; none for null.
  static Capabilities Find(const GraphNode* impl) {
    Capabilities out;
    if (impl == nullptr) return out;
    out.Executable = dynamic_cast<const ExecutableGraphNode<D>*>(impl);
    out.Expandable = dynamic_cast<const ExpandableGraphNode<D>*>(impl);
    out.Spannable = dynamic_cast<const SpannableGraphNode*>(impl);
    return out;
  }
};

}  // namespace ovpolicy::policy::runtime::framework::graph
