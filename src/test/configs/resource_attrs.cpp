#include "test/configs/resource_attrs.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "value/value.h"

namespace ovpolicy::test::configs {

std::string ResourceKey(const Resource& r) { return r.Type + "." + r.Name; }

DependencyGraph BuildDependencyGraph(const std::vector<Resource>& resources) {
  std::set<std::string> keys;
  for (const auto& r : resources) keys.insert(ResourceKey(r));
  DependencyGraph graph;
  for (const auto& r : resources) {
    std::string self = ResourceKey(r);
    auto& edges = graph[self];
    edges.clear();
    if (r.Attrs == nullptr || r.Attrs->Expr == nullptr) continue;
    for (const auto& t : r.Attrs->Expr->Variables()) {
      if (t.size() < 2 || t.IsRelative()) continue;
      const vyr::TraverseAttr* attr = t[1].AsAttr();
      if (attr == nullptr) continue;
      std::string candidate = t.RootName() + "." + attr->Name;
      if (candidate != self && keys.contains(candidate)) edges.push_back(std::move(candidate));
    }
  }
  return graph;
}

std::optional<std::vector<std::string>> DetectCycle(const DependencyGraph& graph,
                                                    const std::vector<std::string>& order) {
  std::set<std::string> visited;
  std::set<std::string> onPath;
  std::map<std::string, std::string> parent;
  // Depth-first search with an explicit stack (node, next edge), so a long chain of references
  // cannot exhaust the call stack.
  auto visit = [&](const std::string& start) -> std::optional<std::vector<std::string>> {
    std::vector<std::pair<const std::string*, std::size_t>> stack;
    auto enter = [&](const std::string& n) {
      visited.insert(n);
      onPath.insert(n);
      stack.emplace_back(&graph.find(n)->first, 0);
    };
    enter(start);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const auto& edges = graph.find(*node)->second;
      if (next == edges.size()) {
        onPath.erase(*node);
        stack.pop_back();
        continue;
      }
      const std::string& k = edges[next++];
      if (!graph.contains(k)) continue;
      if (!visited.contains(k)) {
        parent[k] = *node;
        enter(k);
      } else if (onPath.contains(k)) {
        // Walk back from `node` to `k` along the parents, then read the walk forwards.
        std::vector<std::string> cycle{k};
        for (std::string c = *node; c != k; c = parent[c]) cycle.push_back(c);
        cycle.push_back(k);
        std::reverse(cycle.begin(), cycle.end());
        return cycle;
      }
    }
    return std::nullopt;
  };
  // A node without references lies on no circle, and a search entering it turns back at once,
  // so it starts no search of its own.
  for (const auto& n : order) {
    auto it = graph.find(n);
    if (it != graph.end() && !it->second.empty() && !visited.contains(n)) {
      if (auto c = visit(n)) return c;
    }
  }
  for (const auto& [n, edges] : graph) {
    if (!edges.empty() && !visited.contains(n)) {
      if (auto c = visit(n)) return c;
    }
  }
  return std::nullopt;
}

ResourceAttrsResult EvaluateAllResourceAttrs(const std::vector<Resource>& resources,
                                             const vyr::EvalContext* ctx) {
  ResourceAttrsResult res;
  // Each expression's references, found once. Only a reference rooted at a resource type can
  // name another resource, so without one there is no edge, and no circle to look for.
  std::vector<std::vector<vyr::Traversal>> refs(resources.size());
  std::set<std::string_view> types;
  // Blocks of one type mostly follow each other: a type is entered when it changes.
  for (std::size_t i = 0; i < resources.size(); ++i) {
    if (i == 0 || resources[i].Type != resources[i - 1].Type) types.insert(resources[i].Type);
  }
  bool mayRefer = false;
  bool readsType = false;  // some expression reads a resource type's variable
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (r.Attrs == nullptr || r.Attrs->Expr == nullptr) continue;
    refs[i] = r.Attrs->Expr->Variables();
    for (const auto& t : refs[i]) {
      if (t.IsRelative() || !types.contains(t.RootName())) continue;
      readsType = true;
      mayRefer = mayRefer || t.size() >= 2;
    }
  }
  if (mayRefer) {
    std::vector<std::string> order;
    order.reserve(resources.size());
    for (const auto& r : resources) order.push_back(ResourceKey(r));
    if (auto cycle = DetectCycle(BuildDependencyGraph(resources), order)) {
      std::string joined;
      for (const auto& k : *cycle) joined += (joined.empty() ? "" : " -> ") + k;
      res.Diags.Append(policy::diagnostics::Error("Circular reference detected")
                           .WithDetailf("Resources have circular dependencies: %s. Resource "
                                        "references must form a directed acyclic graph.",
                                        joined)
                           .Build());
      return res;
    }
  }
  auto work = vyr::EvalContext::New(
      ctx != nullptr && ctx->Variables ? ctx->Variables : vyr::EvalContext::VariableMap{},
      ctx != nullptr ? ctx->Functions : std::nullopt);
  auto& vars = *work->Variables;
  // Published resources by type and name. A type's variable is rebuilt from its group only
  // when an expression refers to it, so publishing stays linear in the number of resources.
  std::map<std::string, std::map<std::string, value::TypedValue>> groups;
  std::set<std::string> stale;
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    value::TypedValue& out =
        res.Values.emplace_hint(res.Values.end(), &r, value::TypedValue())->second;
    if (r.Attrs == nullptr) {
      out = value::NullVal(value::ValueType::EmptyObject());
    } else {
      for (const auto& t : refs[i]) {
        if (t.IsRelative() || !stale.contains(t.RootName())) continue;
        const auto& g = groups[t.RootName()];
        auto obj = value::ObjectVal({g.begin(), g.end()});
        if (obj.has_value()) vars[t.RootName()] = *obj;
        stale.erase(t.RootName());
      }
      vyr::ValueResult v = r.Attrs->Expr->Value(work.get());
      res.Diags.Extend(v.Diags);
      if (v.Diags.HasErrors()) {
        out = value::NullVal(value::ValueType::Dynamic());
        continue;
      }
      out = std::move(v.Value);
    }
    // Without an expression that reads a type's variable, the groups are never published.
    if (!readsType) continue;
    auto [it, fresh] = groups.try_emplace(r.Type);
    if (fresh) {
      auto found = vars.find(r.Type);
      if (found != vars.end()) {
        const value::TypedValue& o = found->second;
        if (o.IsKnown() && !o.IsNull() && o.Type().IsObject()) {
          for (auto& [n, v] : o.AsValueMap()) it->second[n] = std::move(v);
        }
      }
    }
    it->second.insert_or_assign(r.Name, out);
    stale.insert(r.Type);
  }
  return res;
}

}  // namespace ovpolicy::test::configs
