/*
 * Evaluates an `inputs` block into a fresh map, then fills the gaps from the outer map, which is
 * left unchanged.
 */
#include "test/configs/inputs.h"

#include "policy/configs/body_parts.h"
#include "policy/lang/input.h"

namespace ovpolicy::test::configs {

InputsResult PrepareInputsBlockWithContext(const InputsBlock* block,
                                           std::shared_ptr<const policy::runtime::InputMap> outer,
                                           const vyr::EvalContext* ctx) {
  InputsResult res;
  if (block == nullptr) {
    res.Inputs = std::move(outer);
    return res;
  }
  auto out = std::make_shared<policy::runtime::InputMap>();
  for (const auto& a : policy::configs::InSourceOrder(block->Inputs)) {
    vyr::ValueResult v = a->Expr->Value(ctx);
    res.Diags.Extend(v.Diags);
    (*out)[a->Name] = std::make_shared<policy::lang::ValueInput>(std::move(v.Value));
  }
  // try_emplace keeps names the block has set, so a case's b = "case" hides the file's b = "file",
  // even if evaluating the inner one failed.
  if (outer != nullptr) {
    for (const auto& [name, in] : *outer) out->try_emplace(name, in);
  }
  res.Inputs = std::move(out);
  return res;
}

}  // namespace ovpolicy::test::configs
