#include "test/configs/locals.h"

#include <vector>

#include "policy/configs/body_parts.h"
#include "value/value.h"

namespace ovpolicy::test::configs {

namespace {

value::TypedValue objectOf(const std::map<std::string, value::TypedValue>& values) {
  auto obj = value::ObjectVal({values.begin(), values.end()});
  // Every resolved local is a value the evaluator built, so it is within the depth bound.
  return obj.has_value() ? *obj : value::DynamicVal();
}

}  // namespace

LocalsResult PrepareLocalsBlock(const LocalsBlock* block) {
  LocalsResult res;
  if (block == nullptr) return res;
  res.Ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{}, std::nullopt);
  auto pending = policy::configs::InSourceOrder(block->Locals);
  std::size_t passes = 0;
  const std::size_t limit = pending.size() + 1;
  while (!pending.empty() && passes < limit) {
    ++passes;
    if (!res.Values.empty()) (*res.Ctx->Variables)["local"] = objectOf(res.Values);
    std::vector<std::shared_ptr<const vyr::Attribute>> still;
    std::map<std::string, value::TypedValue> resolved;
    for (const auto& a : pending) {
      vyr::ValueResult v = a->Expr->Value(res.Ctx.get());
      if (v.Diags.HasErrors()) {
        still.push_back(a);
      } else {
        resolved[a->Name] = std::move(v.Value);
      }
    }
    // Values join only after the pass, so `local` is the same for every local of one pass.
    for (auto& [n, v] : resolved) res.Values[n] = std::move(v);
    if (resolved.empty()) {
      for (const auto& a : still) {
        vyr::ValueResult v = a->Expr->Value(res.Ctx.get());
        res.Diags.Extend(v.Diags);
      }
      break;
    }
    pending = std::move(still);
  }
  if (!res.Values.empty()) (*res.Ctx->Variables)["local"] = objectOf(res.Values);
  return res;
}

}  // namespace ovpolicy::test::configs
