// The building and reading operations of Graph; included by graph.h only.
#pragma once

#include <tuple>
#include <unordered_set>
#include <utility>

#include "policy/runtime/framework/graph/graph.h"

// Thread-safety: see graph.h.
namespace ovpolicy::policy::runtime::framework::graph {

template <class D>
typename Graph<D>::Node* Graph<D>::Parts::Find(std::string_view key) const {
  auto it = Nodes.find(key);
  return it == Nodes.end() ? nullptr : const_cast<Node*>(&it->second);
}

template <class D>
std::pair<typename Graph<D>::Parts::Slot, typename Graph<D>::Node*> Graph<D>::Parts::Locate(
    std::string_view key) {
  auto at = Nodes.lower_bound(key);
  Node* held = at != Nodes.end() && at->first == key ? &at->second : nullptr;
  return {at, held};
}

template <class D>
typename Graph<D>::Node* Graph<D>::Parts::Insert(Slot at, std::string key, GraphNodePtr impl,
                                                 const Capabilities<D>& caps) {
  auto placed = Nodes.emplace_hint(at, std::piecewise_construct,
                                   std::forward_as_tuple(std::move(key)), std::tuple<>());
  Node* n = &placed->second;
  n->Key = placed->first;
  n->Impl = std::move(impl);
  n->Executable = caps.Executable;
  n->Expandable = caps.Expandable;
  n->Spannable = caps.Spannable;
  ++FinisherCount;
  return n;
}

template <class D>
typename Graph<D>::Node* Graph<D>::Parts::InsertCopy(Slot at, const Node& src) {
  auto placed = Nodes.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(src.Key),
                                   std::tuple<>());
  Node* n = &placed->second;
  n->Key = placed->first;
  n->Impl = src.Impl;
  n->Executable = src.Executable;
  n->Expandable = src.Expandable;
  n->Spannable = src.Spannable;
  return n;
}

template <class D>
void Graph<D>::Parts::Link(Node* from, Node* to) {
  if (from->Children.empty()) --FinisherCount;
  from->Children.Emplace(to);
  to->Parents.Emplace(from);
}

template <class D>
void Graph<D>::Parts::LinkCopies() {
  for (auto& [key, node] : Nodes) {
    for (const auto& [pkey, parent] : node.Parents) parent->Children.Append(&node);
  }
  for (const auto& [key, node] : Nodes) {
    if (node.Children.empty()) ++FinisherCount;
  }
}

template <class D>
std::optional<GraphError> Graph<D>::Add(std::string key, GraphNodePtr impl,
                                        const Capabilities<D>& caps, Node** added) {
  sync::WriterMutexLock lock(mu_);
  typename Parts::Slot at = parts_.Nodes.end();
  // Nodes mostly come in key order: a key after the last one goes to the end without a search.
  if (!parts_.Nodes.empty() && !(parts_.Nodes.rbegin()->first < key)) {
    Node* held = nullptr;
    std::tie(at, held) = parts_.Locate(key);
    if (held) return NodeAlreadyExistsError{std::move(key)};
  }
  Node* n = parts_.Insert(at, std::move(key), std::move(impl), caps);
  ++version_;
  if (added != nullptr) *added = n;
  return std::nullopt;
}

template <class D>
std::optional<GraphError> Graph<D>::AddNode(std::string key, GraphNodePtr impl) {
  const Capabilities<D> caps = Capabilities<D>::Find(impl.get());
  return Add(std::move(key), std::move(impl), caps);
}

template <class D>
std::optional<GraphError> Graph<D>::AddNode(std::string key, GraphNodePtr impl,
                                            const Capabilities<D>& caps) {
  return Add(std::move(key), std::move(impl), caps);
}

template <class D>
std::optional<GraphError> Graph<D>::AddNode(std::string key, GraphNodePtr impl,
                                            const Capabilities<D>& caps, NodeHandle& added) {
  Node* n = nullptr;
  auto err = Add(std::move(key), std::move(impl), caps, &n);
  if (!err) added = NodeHandle(n);
  return err;
}

template <class D>
template <class T>
requires(std::is_final_v<T>&& std::is_base_of_v<GraphNode, T>)
    std::optional<GraphError> Graph<D>::AddNode(std::string key, std::shared_ptr<T> impl) {
  const Capabilities<D> caps = Capabilities<D>::Of(impl.get());
  return Add(std::move(key), std::move(impl), caps);
}

// Depth-first from `to` through children in key order, looking for `from`. Visited nodes are
// skipped: they cannot reach `from`, so the first path found is the same as without the set,
// and a lattice of diamonds costs linear time instead of exponential.
template <class D>
std::optional<std::vector<std::string>> Graph<D>::Parts::PathBetween(Node* to, Node* from) const {
  using It = typename EdgeList<Node>::const_iterator;
  std::vector<std::pair<Node*, It>> stack{{to, to->Children.begin()}};
  std::unordered_set<const Node*> visited{to};
  while (!stack.empty()) {
    auto& [node, it] = stack.back();
    if (it == node->Children.end()) {
      stack.pop_back();
      continue;
    }
    Node* child = (*it).second;
    ++it;
    if (child == from) {
      std::vector<std::string> path{std::string(from->Key)};
      for (const auto& frame : stack) path.emplace_back(frame.first->Key);
      path.emplace_back(from->Key);
      return path;
    }
    if (visited.insert(child).second) stack.emplace_back(child, child->Children.begin());
  }
  return std::nullopt;
}

template <class D>
std::optional<GraphError> Graph<D>::Connect(std::string_view from, std::string_view to) {
  sync::WriterMutexLock lock(mu_);
  Node* f = parts_.Find(from);
  if (!f) return NodeNotFoundError{std::string(from)};
  Node* t = parts_.Find(to);
  if (!t) return NodeNotFoundError{std::string(to)};
  return ConnectNodes(f, t);
}

template <class D>
std::optional<GraphError> Graph<D>::Connect(NodeHandle from, NodeHandle to) {
  sync::WriterMutexLock lock(mu_);
  return ConnectNodes(from.node_, to.node_);
}

template <class D>
std::optional<GraphError> Graph<D>::ConnectNodes(Node* f, Node* t) {
  if (f == t) return CyclicDependencyError{{std::string(f->Key), std::string(f->Key)}};
  if (f->Children.Contains(t->Key)) return std::nullopt;
  // A node without children reaches nothing, so no search is needed.
  if (!t->Children.empty()) {
    if (auto path = parts_.PathBetween(t, f)) return CyclicDependencyError{std::move(*path)};
  }
  parts_.Link(f, t);
  ++version_;
  return std::nullopt;
}

template <class D>
typename Graph<D>::Parts Graph<D>::Take() {
  sync::WriterMutexLock lock(mu_);
  ++version_;
  return std::exchange(parts_, Parts{});
}

template <class D>
std::vector<std::string> Graph<D>::Finishers() const {
  sync::ReaderMutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [key, node] : parts_.Finishers()) out.emplace_back(key);
  return out;
}

template <class D>
std::optional<GraphNodePtr> Graph<D>::NodeImpl(std::string_view key) const {
  sync::ReaderMutexLock lock(mu_);
  Node* n = parts_.Find(key);
  if (!n) return std::nullopt;
  return n->Impl;
}

// The upward copy: each node copied brings its parents, and the edges to them, along. A copy
// holds every parent of its source, so its parents are the source's, in the same order; the
// children's side is filled once every node is in, walking the copies in key order, so that
// each edge list is built by appending. The source is acyclic, so no edge needs a cycle test.
// The copy is built as a plain value and becomes a graph only when it is whole.
template <class D>
errors::Result<std::shared_ptr<Graph<D>>, NodeNotFoundError> Graph<D>::Subgraph(
    std::span<const std::string> keys, std::uint64_t* version) const {
  sync::ReaderMutexLock lock(mu_);
  if (version != nullptr) *version = version_;
  Parts out;
  // Source nodes whose copies still lack their parents, with those copies.
  std::vector<std::pair<const Node*, Node*>> todo;
  for (const std::string& key : keys) {
    const Node* src = parts_.Find(key);
    if (!src) return NodeNotFoundError{key};
    auto [at, held] = out.Locate(key);
    if (held) continue;
    todo.emplace_back(src, out.InsertCopy(at, *src));
    while (!todo.empty()) {
      auto [n, copy] = todo.back();
      todo.pop_back();
      for (const auto& [pkey, parent] : n->Parents) {
        auto [pat, pcopy] = out.Locate(pkey);
        if (!pcopy) {
          pcopy = out.InsertCopy(pat, *parent);
          todo.emplace_back(parent, pcopy);
        }
        copy->Parents.Append(pcopy);
      }
    }
  }
  out.LinkCopies();
  return std::make_shared<Graph>(AdoptTag{}, std::move(out));
}

template <class D>
std::uint64_t Graph<D>::Version() const {
  sync::ReaderMutexLock lock(mu_);
  return version_;
}

template <class D>
std::size_t Graph<D>::Size() const {
  sync::ReaderMutexLock lock(mu_);
  return parts_.Nodes.size();
}

template <class D>
std::vector<std::string> Graph<D>::Keys() const {
  sync::ReaderMutexLock lock(mu_);
  std::vector<std::string> out;
  out.reserve(parts_.Nodes.size());
  for (const auto& [key, node] : parts_.Nodes) out.push_back(key);
  return out;
}

template <class D>
std::vector<std::pair<std::string, std::string>> Graph<D>::Edges() const {
  sync::ReaderMutexLock lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, node] : parts_.Nodes) {
    for (const auto& [ckey, child] : node.Children) out.emplace_back(key, ckey);
  }
  return out;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
