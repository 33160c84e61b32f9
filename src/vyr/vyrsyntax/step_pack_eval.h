// Reading the steps of a traversal node in place, without building a traversal.
#pragma once

// Thread-safety: reads immutable nodes and a context that is not being rebound; safe from any
// thread that may evaluate with `ctx`.

#include <cstddef>
#include <optional>

#include "value/typed_value.h"
#include "vyr/eval_context.h"
#include "vyr/traverse.h"
#include "vyr/value_result.h"
#include "vyr/vyrsyntax/step_pack.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Where step `i` of `steps` reads from `v` in place (`vyr::AttrStepInPlace`,
/// `vyr::IndexStepInPlace`); null when it does not, and for a root or splat step.
inline const value::TypedValue* StepInPlace(const StepPack& steps, std::size_t i,
                                            const value::TypedValue& v) {
  switch (steps.Kind(i)) {
    case StepKind::Attr: return vyr::AttrStepInPlace(v, steps.Name(i));
    case StepKind::Index: return vyr::IndexStepInPlace(v, steps.Key(i));
    default: return nullptr;
  }
}

/// Where steps `from` on of `steps` lead from `v` when each of them reads in place; null at
/// the first that does not.
inline const value::TypedValue* StepsInPlace(const StepPack& steps, std::size_t from,
                                             const value::TypedValue* v) {
  for (std::size_t i = from; v != nullptr && i < steps.size(); ++i) v = StepInPlace(steps, i, *v);
  return v;
}

/// `vyr::TraverseAbsInPlace` of the traversal that `steps` hold.
inline const value::TypedValue* TraverseAbsInPlace(const StepPack& steps,
                                                   const vyr::EvalContext* ctx) {
  if (ctx == nullptr || steps.IsRelative()) return nullptr;
  return StepsInPlace(steps, 1, ctx->LookupVariable(steps.Name(0)));
}

/// `ApplySteps` from step `from`, the first that does not read in place, on.
vyr::ValueResult ApplyStepsFrom(const StepPack& steps, std::size_t from, const value::TypedValue& v,
                                const Node& owner);

/// `vyr::TraverseRel` of steps `from` on of `steps` applied to `v`: the same value and
/// diagnostics. The leading steps that read in place copy only the value they reach; the
/// ranges are unpacked by `owner` (the node holding the list) only for a step that reports.
inline vyr::ValueResult ApplySteps(const StepPack& steps, std::size_t from,
                                   const value::TypedValue& v, const Node& owner) {
  const value::TypedValue* in = &v;
  for (std::size_t i = from; i < steps.size(); ++i) {
    const value::TypedValue* next = StepInPlace(steps, i, *in);
    if (next == nullptr) return ApplyStepsFrom(steps, i, *in, owner);
    in = next;
  }
  return {*in, {}};
}

}  // namespace ovpolicy::vyr::vyrsyntax
