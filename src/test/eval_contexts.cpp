#include "test/eval_contexts.h"
#include "value/value.h"

#include <map>
#include <string>
#include <utility>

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
  std::map<std::string, std::map<std::string, value::TypedValue>> groups;
  // The map is ordered by address, which for the blocks of one file is file order: a later
  // block with the same type and name replaces an earlier one.
  for (const auto& [r, v] : values) {
    if (v.IsNoValue() || v.IsNull() || !v.IsKnown()) continue;
    groups[r->Type][r->Name] = v;
  }
  auto& vars = *out->Variables;
  for (auto& [t, group] : groups) {
    auto found = vars.find(t);
    if (found != vars.end() && knownObject(found->second)) {
      for (auto& [n, v] : found->second.AsValueMap()) group.try_emplace(n, std::move(v));
    }
    auto obj = value::ObjectVal({group.begin(), group.end()});
    if (obj.has_value()) vars[t] = *obj;
  }
  return out;
}

}  // namespace ovpolicy::test
