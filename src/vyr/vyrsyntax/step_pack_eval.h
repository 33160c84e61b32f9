// Reading the steps of a traversal node in place, without building a traversal.
#pragma once

// Thread-safety: reads immutable nodes and a context that is not being rebound; safe from any
// thread that may evaluate with `ctx`.

#include <cstddef>

#include "value/typed_value.h"
#include "vyr/eval_context.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/step_pack.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Where steps `from` on of `steps` lead from `v` when each of them reads in place
/// (`vyr::AttrStepInPlace`, `vyr::IndexStepInPlace`); null at the first that does not (and at
/// any root or splat step).
inline const value::TypedValue* StepsInPlace(const StepPack& steps, std::size_t from,
                                             const value::TypedValue* v) {
  for (std::size_t i = from; v != nullptr && i < steps.size(); ++i) {
    switch (steps.Kind(i)) {
      case StepKind::Attr: v = vyr::AttrStepInPlace(*v, steps.Name(i)); break;
      case StepKind::Index: v = vyr::IndexStepInPlace(*v, steps.Key(i)); break;
      default: return nullptr;
    }
  }
  return v;
}

/// `vyr::TraverseAbsInPlace` of the traversal that `steps` hold.
inline const value::TypedValue* TraverseAbsInPlace(const StepPack& steps,
                                                   const vyr::EvalContext* ctx) {
  if (ctx == nullptr || steps.IsRelative()) return nullptr;
  return StepsInPlace(steps, 1, ctx->LookupVariable(steps.Name(0)));
}

}  // namespace ovpolicy::vyr::vyrsyntax
