// Resolving traversals: absolute ones against an evaluation context, relative ones on a value.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string_view>
#include <utility>

#include "value/typed_value.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/traversal.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr {

/// Attribute step `.name` applied to `v` (`GetAttr`), with `*range` as the subject of its
/// diagnostics (none when null): the one definition of an attribute step.
ValueResult AttrStep(const value::TypedValue& v, std::string_view name, const Range* range);

/// Index step `[key]` applied to `v` (`Index`), with `*range` as the subject of its diagnostics
/// (none when null): the one definition of an index step.
ValueResult IndexStep(const value::TypedValue& v, const value::TypedValue& key, const Range* range);

/// Takes `next`, what one step gave, into `r`, the result of the steps so far: its diagnostics
/// are appended, and on an error `r` becomes the unknown value of the dynamic type and the
/// traversal stops (false); otherwise `r` takes its value (true).
inline bool TakeStepResult(ValueResult& r, ValueResult&& next) {
  if (!next.Diags.empty()) {
    r.Diags.Extend(next.Diags);
    if (next.Diags.HasErrors()) {
      r.Value = value::DynamicVal();
      return false;
    }
  }
  r.Value = std::move(next.Value);
  return true;
}

/// Applies one step to `v`: `GetAttr` for an attribute step and `Index` for an index step, each
/// with the step's range as the subject of its diagnostics. A root step aborts with "Cannot
/// traverse an absolute traversal" and a splat step with "TraverseSplat not yet implemented"
/// (no parse path makes either reach here).
ValueResult TraversalStep(const Traverser& step, const value::TypedValue& v);

/// Where the element that attribute step `.name` reads from `v` is stored, when `v` is a known,
/// unmarked object (or map) that holds it; null otherwise. The one definition of an attribute
/// step read in place.
inline const value::TypedValue* AttrStepInPlace(const value::TypedValue& v, std::string_view name) {
  return v.AttrInPlace(name);
}

/// Where the element that index step `[key]` reads from `v` is stored, when `v` is a known,
/// unmarked collection that holds it; null otherwise. The one definition of an index step read
/// in place.
inline const value::TypedValue* IndexStepInPlace(const value::TypedValue& v,
                                                 const value::TypedValue& key) {
  return v.IndexInPlace(key);
}

/// Where the element that one attribute or index step reads from `v` is stored, when `v` is a
/// known, unmarked collection that holds it: then `TraversalStep` gives a copy of it and no
/// diagnostics. Null otherwise (also for root and splat steps).
const value::TypedValue* TraversalStepInPlace(const Traverser& step, const value::TypedValue& v);

/// Where the value that absolute traversal `t` names in `ctx` is stored, when its root variable
/// is found and every further step reads in place (`TraversalStepInPlace`): then `TraverseAbs`
/// gives a copy of it and no diagnostics. Null otherwise. The value stays valid while `ctx`,
/// as bound now, and `t` live.
const value::TypedValue* TraverseAbsInPlace(const Traversal& t, const EvalContext* ctx);

/// Resolves absolute traversal `t` against `ctx` (null: no context). The root name is taken
/// from the nearest context whose `Variables` map holds it and the remaining steps are applied
/// to its value. When it is found nowhere: one error, "Variables not allowed" when no context
/// of the chain has a variable map, else "Unknown variable" with a suggestion from every
/// variable name in the chain (nearest context first), at the root step's range, and the
/// unknown value of the dynamic type. The diagnostics name no expression and no context; the
/// calling node adds both. Aborts for a relative traversal.
ValueResult TraverseAbs(const Traversal& t, const EvalContext* ctx);

/// Applies relative traversal `t` to `v` step by step, stopping at the first step whose
/// diagnostics hold an error with the unknown value of the dynamic type; the diagnostics of the
/// steps before it (warnings) stay in front. An empty traversal returns `v` unchanged. Aborts
/// for an absolute traversal.
ValueResult TraverseRel(const Traversal& t, const value::TypedValue& v);

/// `TraverseAbs` of the split's `Abs`: looks up the root variable only.
ValueResult TraverseAbs(const TraversalSplit& split, const EvalContext* ctx);

/// `TraverseRel` of the split's `Rel`.
ValueResult TraverseRel(const TraversalSplit& split, const value::TypedValue& v);

/// `TraverseAbs` of `Abs`, then, unless that reported an error (which gives the unknown value
/// of the dynamic type with those diagnostics), `TraverseRel` of `Rel` on the found value, with
/// both lists of diagnostics joined in order.
ValueResult Traverse(const TraversalSplit& split, const EvalContext* ctx);

}  // namespace ovpolicy::vyr
