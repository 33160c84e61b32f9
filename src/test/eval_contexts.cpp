#include "test/eval_contexts.h"
#include "value/value.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovpolicy::test {

namespace {

bool knownObject(const value::TypedValue& v) {
  return !v.IsNoValue() && v.IsKnown() && !v.IsNull() && v.Type().IsObject();
}

}  // namespace

std::shared_ptr<vyr::EvalContext> MergeEvalContexts(
    std::initializer_list<const vyr::EvalContext*> sources) {
  auto out =
      vyr::EvalContext::New(vyr::EvalContext::VariableMap{}, vyr::EvalContext::FunctionMap{});
  for (const vyr::EvalContext* src : sources) {
    if (src == nullptr) continue;
    if (src->Variables) {
      for (const auto& [k, v] : *src->Variables) (*out->Variables)[k] = v;
    }
    if (src->Functions) {
      for (const auto& [k, f] : *src->Functions) out->Functions.Mutable()[k] = f;
    }
  }
  return out;
}

std::shared_ptr<const vyr::EvalContext> BuildDataEvalContext(
    const std::vector<configs::Datasource>& blocks) {
  if (blocks.empty()) return nullptr;
  std::map<std::string, std::map<std::string, value::TypedValue>> byType;
  for (const auto& d : blocks) {
    if (d.Attrs == nullptr || d.Attrs->Expr == nullptr) continue;
    vyr::ValueResult v = d.Attrs->Expr->Value(nullptr);
    if (v.Diags.HasErrors()) continue;
    byType[d.Type][d.Name] = std::move(v.Value);
  }
  if (byType.empty()) return nullptr;
  std::vector<std::pair<std::string, value::TypedValue>> types;
  for (const auto& [t, names] : byType) {
    auto obj = value::ObjectVal({names.begin(), names.end()});
    if (obj.has_value()) types.emplace_back(t, *obj);
  }
  auto data = value::ObjectVal(std::move(types));
  if (!data.has_value()) return nullptr;
  return vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"data", *data}}, std::nullopt);
}

std::shared_ptr<const vyr::EvalContext> ResourceEvalContext(const vyr::EvalContext* base,
                                                            const ResourceValues& values) {
  auto out = MergeEvalContexts({base});
  // Each type's (name, value) pairs in file order: the map is ordered by address, which for the
  // blocks of one file is file order. A file names few types, and its pairs are sorted once.
  std::map<std::string_view, std::vector<std::pair<std::string, value::TypedValue>>> groups;
  for (const auto& [r, v] : values) {
    if (v.IsNoValue() || v.IsNull() || !v.IsKnown()) continue;
    groups[r->Type].emplace_back(r->Name, v);
  }
  auto& vars = *out->Variables;
  for (auto& [t, group] : groups) {
    // By name, a later block with the same type and name replacing an earlier one. The
    // positions are sorted rather than the pairs, which then move once each, in place along
    // the cycles of the order.
    std::vector<std::uint32_t> order(group.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto& pairs = group;  // a structured binding, which not every compiler captures
    std::stable_sort(order.begin(), order.end(), [&pairs](std::uint32_t a, std::uint32_t b) {
      return std::string_view(pairs[a].first) < std::string_view(pairs[b].first);
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == i) continue;
      // Slot i takes the pair at order[i], whose slot takes the pair at its own order, and so
      // on until the cycle comes back to i; each slot filled is marked as in place.
      std::pair<std::string, value::TypedValue> first = std::move(group[i]);
      std::size_t at = i;
      while (order[at] != i) {
        const std::size_t from = order[at];
        group[at] = std::move(group[from]);
        order[at] = static_cast<std::uint32_t>(at);
        at = from;
      }
      group[at] = std::move(first);
      order[at] = static_cast<std::uint32_t>(at);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (kept != 0 && group[kept - 1].first == group[i].first) {
        group[kept - 1] = std::move(group[i]);
      } else {
        if (kept != i) group[kept] = std::move(group[i]);
        ++kept;
      }
    }
    group.resize(kept);
    // A variable of the same name keeps the attributes that no block of the type replaces.
    auto found = vars.find(t);
    if (found != vars.end() && knownObject(found->second)) {
      std::map<std::string, value::TypedValue> merged(std::make_move_iterator(group.begin()),
                                                      std::make_move_iterator(group.end()));
      for (auto& [n, v] : found->second.AsValueMap()) merged.try_emplace(n, std::move(v));
      group.assign(std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    }
    auto obj = value::ObjectVal(std::move(group));
    if (obj.has_value()) vars[std::string(t)] = *obj;
  }
  return out;
}

}  // namespace ovpolicy::test
