// The dependency graph: nodes under text keys, kept acyclic, and its parallel walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "policy/runtime/framework/graph/edge_list.h"
#include "policy/runtime/framework/graph/errors.h"
#include "policy/runtime/framework/graph/node.h"
#include "sync/mutex.h"
#include "trace/context.h"

// Thread-safety: a Graph is safe from any thread: a shared mutex guards its nodes; Walk holds it
// alone for the whole walk.
namespace ovpolicy::policy::runtime::framework::graph {

/// Options of `Graph::Walk`.
struct WalkOpts {
  /// The largest number of nodes that run at the same time; below 1 aborts the walk.
  int Parallelism = 4;
};

/// The result of a walk: the error of every node that failed, by key.
using WalkErrors = std::map<std::string, errors::Error>;

/// Nodes under text keys with edges from a node to the nodes that depend on it; no edge closes
/// a cycle. `D` is the node data handed to each node when it runs (a pointer or handle, cheap
/// to copy). `AddNode`, `Connect` and `Walk` hold the graph's lock exclusively, the readers
/// hold it shared. Every "in order" below is byte order of keys.
template <class D>
class Graph {
  struct Node;

 public:
  /// One node of this graph, for `Connect` without a search by key; it stays valid while the
  /// graph holds the node (no walk has taken the nodes). A default handle is of no node.
  /// Thread-safety: a value; its key may be read while nobody changes the graph.
  class NodeHandle {
   public:
    NodeHandle() = default;
    /// Whether the handle is of a node.
    explicit operator bool() const { return node_ != nullptr; }
    /// The node's key, held by the graph.
    std::string_view Key() const { return node_->Key; }

   private:
    friend class Graph;
    explicit NodeHandle(Node* node) : node_(node) {}
    Node* node_ = nullptr;
  };

  /// A graph without nodes.
  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  /// Adds a node (`impl` may be null: a node that does nothing); `NodeAlreadyExistsError` when
  /// the key is taken.
  std::optional<GraphError> AddNode(std::string key, GraphNodePtr impl);
  /// The same for an implementation of the final class `T`, whose capabilities are known
  /// without looking them up.
  template <class T>
  requires(std::is_final_v<T>&& std::is_base_of_v<GraphNode, T>) std::optional<GraphError> AddNode(
      std::string key, std::shared_ptr<T> impl);
  /// The same with the capabilities of `impl` found beforehand: `caps` must be
  /// `Capabilities<D>::Of` or `Find` of the object `impl` holds.
  std::optional<GraphError> AddNode(std::string key, GraphNodePtr impl,
                                    const Capabilities<D>& caps);
  /// The same, and on success the new node's handle in `added`.
  std::optional<GraphError> AddNode(std::string key, GraphNodePtr impl, const Capabilities<D>& caps,
                                    NodeHandle& added);

  /// Adds the edge from -> to ("to" depends on "from"). `NodeNotFoundError` for a missing
  /// "from", then "to"; `CyclicDependencyError` when the edge would close a cycle, an edge from
  /// a node to itself included. An edge that exists already succeeds and changes nothing.
  std::optional<GraphError> Connect(std::string_view from, std::string_view to);
  /// `Connect` of the nodes of two handles of this graph, found without a search.
  std::optional<GraphError> Connect(NodeHandle from, NodeHandle to);

  /// Returns the keys of the nodes without children, in order.
  std::vector<std::string> Finishers() const;

  /// Returns the implementation of the node `key`, or nothing when there is no such node.
  std::optional<GraphNodePtr> NodeImpl(std::string_view key) const;

  /// Returns a new graph of the given nodes and all their ancestors with every edge among
  /// them, sharing the implementation objects; `NodeNotFoundError` for the first missing key.
  /// A non-null `version` receives the graph's `Version()` that the copy is of.
  errors::Result<std::shared_ptr<Graph>, NodeNotFoundError> Subgraph(
      std::span<const std::string> keys, std::uint64_t* version = nullptr) const;

  /// Runs every node once, each after all of its parents finished, at most `Parallelism` at a
  /// time on threads lent to this walk, all back before it returns (default parallelism 4). An
  /// expandable node's subgraph joins the walk; the node completes after all of it. Returns
  /// the failed nodes' errors (an escaping exception is its node's error).
  WalkErrors Walk(const trace::Context& ctx, const D& data,
                  std::optional<WalkOpts> opts = std::nullopt);

  /// Returns the number of changes so far (nodes and edges added, nodes taken by a walk): a
  /// copy made at one number is a copy of the graph for as long as the number stays.
  std::uint64_t Version() const;

  /// Returns the number of nodes.
  std::size_t Size() const;
  /// Returns every key, in order.
  std::vector<std::string> Keys() const;
  /// Returns every edge (from, to), in order of from, then to.
  std::vector<std::pair<std::string, std::string>> Edges() const;

 private:
  struct Node {
    std::string_view Key;  // the key `Parts::Nodes` holds the node under
    GraphNodePtr Impl;
    // The capabilities of `impl`, found once when the node is added; null when it lacks one.
    const ExecutableGraphNode<D>* Executable = nullptr;
    const ExpandableGraphNode<D>* Expandable = nullptr;
    const SpannableGraphNode* Spannable = nullptr;
    EdgeList<Node> Children;  // under views of the children's keys
    EdgeList<Node> Parents;
  };

  // The nodes without parents (`Starters`) or without children (`Finishers`), in key order,
  // read off the nodes themselves as (key, node) pairs.
  template <bool kStarters>
  class Ends {
   public:
    using NodeMap = std::map<std::string, Node, std::less<>>;
    // Steps over the nodes of the map that are not ends.
    class Iterator {
     public:
      std::pair<std::string_view, Node*> operator*() const {
        return {it_->first, const_cast<Node*>(&it_->second)};
      }
      Iterator& operator++() {
        ++it_;
        Skip();
        return *this;
      }
      bool operator==(const Iterator& o) const { return it_ == o.it_; }

     private:
      friend class Ends;
      Iterator(typename NodeMap::const_iterator it, typename NodeMap::const_iterator end)
          : it_(it), end_(end) {
        Skip();
      }
      void Skip() {
        while (it_ != end_ && !IsEnd(it_->second)) ++it_;
      }
      typename NodeMap::const_iterator it_, end_;
    };

    // The ends among `nodes`, `count` of them (finishers only: starters are not counted).
    Ends(const NodeMap& nodes, std::size_t count) : nodes_(nodes), count_(count) {}
    Iterator begin() const { return Iterator(nodes_.begin(), nodes_.end()); }
    Iterator end() const { return Iterator(nodes_.end(), nodes_.end()); }
    // The number of finishers, kept as edges are added.
    std::size_t size() const requires(!kStarters) { return count_; }
    static bool IsEnd(const Node& n) { return kStarters ? n.Parents.empty() : n.Children.empty(); }

   private:
    const NodeMap& nodes_;
    std::size_t count_;
  };

  // The nodes and edges themselves, without a lock of their own: a graph's under its mutex, or
  // one thread's value (a copy being built, the subgraph a walk took over). The nodes live in
  // the tree's own entries, so moving the parts keeps every node where it is.
  struct Parts {
    std::map<std::string, Node, std::less<>> Nodes;

    /// The nodes without parents, in key order.
    Ends<true> Starters() const { return Ends<true>(Nodes, 0); }
    /// The nodes without children, in key order.
    Ends<false> Finishers() const { return Ends<false>(Nodes, FinisherCount); }
    // The number of nodes without children.
    std::size_t FinisherCount = 0;

    using Slot = typename decltype(Nodes)::iterator;

    Node* Find(std::string_view key) const;
    // Where `key` is held or would go, and the node there when it is held: one search serves
    // both the test and the insertion.
    std::pair<Slot, Node*> Locate(std::string_view key);
    // Adds a node without edges at `at`, which `Locate` of the same key gave.
    Node* Insert(Slot at, std::string key, GraphNodePtr impl, const Capabilities<D>& caps);
    // A node with the key, implementation and capabilities of `src` and no edges.
    Node* InsertCopy(Slot at, const Node& src);
    void Link(Node* from, Node* to);
    // Completes copies whose parent lists are filled: adds each edge to its parent's children
    // and counts the finishers.
    void LinkCopies();
    std::optional<std::vector<std::string>> PathBetween(Node* to, Node* from) const;
  };

  // Lets `make_shared` reach the constructor below while keeping it out of the public surface.
  struct AdoptTag {
    explicit AdoptTag() = default;
  };
  class Walker;

 public:
  /// A graph of `parts`, already linked (for the graph's own use only: `AdoptTag` is private).
  Graph(AdoptTag, Parts parts) : parts_(std::move(parts)) {}

 private:
  // Adds the node; on success `added` (when not null) is set to it.
  std::optional<GraphError> Add(std::string key, GraphNodePtr impl, const Capabilities<D>& caps,
                                Node** added = nullptr) OV_EXCLUDES(mu_);
  // Adds the edge between two nodes of the graph.
  std::optional<GraphError> ConnectNodes(Node* f, Node* t) OV_REQUIRES(mu_);
  // Empties the graph and returns what it held.
  Parts Take() OV_EXCLUDES(mu_);
  // The nodes of a graph that nobody changes any more (one shared as `Expansion::Shared`), read
  // without the lock.
  const Parts& FrozenParts() const OV_NO_THREAD_SAFETY_ANALYSIS { return parts_; }

  mutable sync::SharedMutex mu_;
  Parts parts_ OV_GUARDED_BY(mu_);
  std::uint64_t version_ OV_GUARDED_BY(mu_) = 0;
};

}  // namespace ovpolicy::policy::runtime::framework::graph

#include "policy/runtime/framework/graph/graph_impl.h"  // IWYU pragma: export
#include "policy/runtime/framework/graph/walker.h"      // IWYU pragma: export
