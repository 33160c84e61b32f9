// The body of `Framework::Prepare`; included by framework.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/runtime/framework/error_handler.h"
#include "policy/runtime/framework/framework.h"
#include "policy/runtime/framework/key_names.h"
#include "trace/span.h"
#include "vyr/range.h"
#include "workpool/pool.h"

// Thread-safety: see framework.h.
namespace ovpolicy::policy::runtime::framework {
namespace prepare_internal {

/// The diagnostics of what no parser took from `body`: everything left is unexpected.
vyr::Diagnostics LeftoverDiagnostics(const vyr::Body& body);
/// An error diagnostic with the texts of a graph error, about `subject`.
vyr::DiagnosticPtr GraphDiagnostic(GraphErrorText text, const std::optional<vyr::Range>& subject);
/// A namer for the keys of nodes made from `files`: the keys start with a file path or a
/// policy-set directory.
KeyNamer NamerFor(const FileMap& files);

/// Graph nodes by key, for the edges of one preparation: an open-addressed table of handles,
/// one allocation for every node, read through the keys the graph holds.
/// Thread-safety: one thread's value while it is filled; readers may share it afterwards.
template <class Handle>
class KeyIndex {
 public:
  /// An empty index with room for `count` nodes.
  explicit KeyIndex(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
  }
  /// Adds `h`, whose key is not held yet.
  void Add(Handle h) {
    std::size_t at = Start(h.Key());
    while (slots_[at]) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = h;
  }
  /// The node of `key`; a handle of no node when none is held.
  Handle Find(std::string_view key) const {
    for (std::size_t at = Start(key); slots_[at]; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].Key() == key) return slots_[at];
    }
    return Handle();
  }

 private:
  std::size_t Start(std::string_view key) const {
    return std::hash<std::string_view>{}(key) & (slots_.size() - 1);
  }
  std::vector<Handle> slots_;  // a power of two of them, at most half used
};

/// From this many items on, `StableOrder` sorts in runs on pooled threads.
inline constexpr std::size_t kParallelOrderFrom = 16384;

/// The indices 0 .. `count` - 1 ordered by `less` of two indices, equal ones in index order (as
/// `std::stable_sort` orders them). Many items are sorted in four runs side by side, merged in
/// pairs side by side, then merged.
template <class Less>
std::vector<std::size_t> StableOrder(std::size_t count, Less less) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  if (count < kParallelOrderFrom) {
    std::stable_sort(order.begin(), order.end(), less);
    return order;
  }
  constexpr std::size_t kRuns = 4;
  std::array<std::size_t, kRuns + 1> bound{};
  for (std::size_t k = 0; k <= kRuns; ++k) bound[k] = count * k / kRuns;
  auto at = [](std::vector<std::size_t>& v, std::size_t i) {
    return v.begin() + static_cast<std::ptrdiff_t>(i);
  };
  auto sortRun = [&](std::size_t k) {
    std::stable_sort(at(order, bound[k]), at(order, bound[k + 1]), less);
  };
  {
    std::array<workpool::Task, kRuns - 1> runs;
    for (std::size_t k = 1; k < kRuns; ++k)
      runs[k - 1] = workpool::Task([&sortRun, k] { sortRun(k); });
    sortRun(0);
  }  // joins the runs
  // A merge takes the first run's item of two equal ones, which keeps index order.
  std::vector<std::size_t> pairs(count);
  auto mergeRuns = [&](std::size_t k) {
    std::merge(at(order, bound[k]), at(order, bound[k + 1]), at(order, bound[k + 1]),
               at(order, bound[k + 2]), at(pairs, bound[k]), less);
  };
  {
    workpool::Task second([&mergeRuns] { mergeRuns(2); });
    mergeRuns(0);
  }  // joins the second merge
  std::merge(at(pairs, bound[0]), at(pairs, bound[2]), at(pairs, bound[2]), at(pairs, bound[4]),
             order.begin(), less);
  return order;
}

}  // namespace prepare_internal

template <class T, class D>
PrepareResult<D> Framework<T, D>::Prepare(const trace::Context& ctx, const FileMap& files) {
  trace::Span span(ctx, "policy.framework.prepare");
  span.SetAttribute("policy.files.count", files.size());
  span.SetAttribute("policy.parsers.count", Parsers.size());

  // Nodes in the order made; a key made again stays in the list so that it is reported.
  std::vector<std::pair<std::string, Node<D>>> nodes;
  vyr::Diagnostics diags;
  for (const auto& parser : Parsers) {
    if (parser != nullptr) parser->ReadAhead(files);
  }
  for (const auto& [file, parsed] : files) {
    vyr::BodyPtr body = parsed != nullptr ? parsed->Body : nullptr;
    for (const auto& parser : Parsers) {
      if (body == nullptr) break;
      if (parser == nullptr) continue;
      trace::Span parse(span.GetContext(), "policy.framework.parse");
      parse.SetAttribute("policy.file.path", file.Path);
      parse.SetAttribute("policy.parser.type", parser->TypeName());
      ParseResult<D> res = parser->Parse(parse.GetContext(), file, Data, body);
      if (res.Diags.HasErrors()) parse.SetError("parser produced errors");
      parse.End();
      diags.Extend(res.Diags);
      // The first nodes take over the parser's list; later ones are moved in after at most one
      // growth of the list, so that a file of many nodes is not held in two growing lists.
      if (nodes.empty()) {
        nodes = std::move(res.Nodes);
      } else {
        const std::size_t need = nodes.size() + res.Nodes.size();
        if (need > nodes.capacity()) nodes.reserve(std::max(need, 2 * nodes.capacity()));
        for (auto& entry : res.Nodes) nodes.push_back(std::move(entry));
      }
      body = std::move(res.Remain);
    }
    if (body != nullptr) diags.Extend(prepare_internal::LeftoverDiagnostics(*body));
  }
  for (const auto& validator : Validators) {
    if (validator != nullptr) diags.Extend(validator->Validate(Data));
  }
  if (diags.HasErrors()) {
    span.SetError("framework preparation produced errors");
    return {nullptr, std::move(diags)};
  }

  const KeyNamer namer = prepare_internal::NamerFor(files);
  const FriendlyNameFunc friendly = std::cref(namer);
  const ErrorHandler handler;
  auto graph = std::make_shared<graph::Graph<D>>();

  // Byte order of keys; among nodes of one key the first made comes first and is kept. The
  // nodes stay where they are: an order of indices is cheaper to sort than the nodes.
  const std::vector<std::size_t> order = prepare_internal::StableOrder(
      nodes.size(),
      [&nodes](std::size_t a, std::size_t b) { return nodes[a].first < nodes[b].first; });
  // The graph's node of each node made, unset for one refused; the added nodes by key, so that
  // an edge finds its other end without a search of the graph.
  using Handle = typename graph::Graph<D>::NodeHandle;
  std::vector<Handle> added(nodes.size());
  prepare_internal::KeyIndex<Handle> byKey(nodes.size());
  for (std::size_t i : order) {
    auto& [key, node] = nodes[i];
    // A node without edges of its own is never named again here: the graph takes its key
    // instead of a copy.
    std::string given = node.Parents.empty() && node.Children.empty() ? std::move(key) : key;
    const graph::Capabilities<D> caps =
        node.Caps ? *node.Caps : graph::Capabilities<D>::Find(node.Impl.get());
    if (auto err = graph->AddNode(std::move(given), node.Impl, caps, added[i])) {
      diags.Append(prepare_internal::GraphDiagnostic(handler.HandleGraphError(*err, {}, friendly),
                                                     node.Source));
    } else {
      byKey.Add(added[i]);
    }
  }

  // Every node is in before the first edge, so the order of files does not decide which
  // edges succeed. A node refused as a duplicate brings no edges.
  auto report = [&](const graph::GraphError& err, std::string_view from, std::string_view to,
                    const Node<D>& node) {
    const std::array<std::string_view, 2> keys{from, to};
    diags.Append(prepare_internal::GraphDiagnostic(handler.HandleGraphError(err, keys, friendly),
                                                   node.Source));
  };
  // `self` is the node's own end of the edge; the other end is looked up by `other`.
  auto connect = [&](Handle self, std::string_view other, bool selfIsParent, const Node<D>& node) {
    const Handle found = byKey.Find(other);
    const std::string_view from = selfIsParent ? self.Key() : other;
    const std::string_view to = selfIsParent ? other : self.Key();
    // A missing end gets the graph's own error for the keys.
    auto err = found ? (selfIsParent ? graph->Connect(self, found) : graph->Connect(found, self))
                     : graph->Connect(from, to);
    if (err) report(*err, from, to, node);
  };
  for (std::size_t i : order) {
    if (!added[i]) continue;
    const Node<D>& node = nodes[i].second;
    for (const std::string& parent : node.Parents) connect(added[i], parent, false, node);
    for (const std::string& child : node.Children) connect(added[i], child, true, node);
  }

  span.SetAttribute("policy.graph.nodes.count", graph->Size());
  if (diags.HasErrors()) span.SetError("framework graph construction produced errors");
  return {std::move(graph), std::move(diags)};
}

}  // namespace ovpolicy::policy::runtime::framework
