// The body of `Framework::Prepare`; included by framework.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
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
  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&nodes](std::size_t a, std::size_t b) {
    return nodes[a].first < nodes[b].first;
  });
  std::vector<bool> added(nodes.size(), false);
  for (std::size_t i : order) {
    auto& [key, node] = nodes[i];
    // A node without edges of its own is never named again here: the graph takes its key
    // instead of a copy.
    std::string given = node.Parents.empty() && node.Children.empty() ? std::move(key) : key;
    if (auto err = node.Caps ? graph->AddNode(std::move(given), node.Impl, *node.Caps)
                             : graph->AddNode(std::move(given), node.Impl)) {
      diags.Append(prepare_internal::GraphDiagnostic(handler.HandleGraphError(*err, {}, friendly),
                                                     node.Source));
    } else {
      added[i] = true;
    }
  }

  // Every node is in before the first edge, so the order of files does not decide which
  // edges succeed. A node refused as a duplicate brings no edges.
  auto connect = [&](const std::string& from, const std::string& to, const Node<D>& node) {
    if (auto err = graph->Connect(from, to)) {
      const std::array<std::string_view, 2> keys{from, to};
      diags.Append(prepare_internal::GraphDiagnostic(handler.HandleGraphError(*err, keys, friendly),
                                                     node.Source));
    }
  };
  for (std::size_t i : order) {
    if (!added[i]) continue;
    const auto& [key, node] = nodes[i];
    for (const std::string& parent : node.Parents) connect(parent, key, node);
    for (const std::string& child : node.Children) connect(key, child, node);
  }

  span.SetAttribute("policy.graph.nodes.count", graph->Size());
  if (diags.HasErrors()) span.SetError("framework graph construction produced errors");
  return {std::move(graph), std::move(diags)};
}

}  // namespace ovpolicy::policy::runtime::framework
