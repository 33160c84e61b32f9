/*
 * Resolves traversals by reading stored values through pointers for as long as possible and
 * applying the remaining steps by value. TraverseAbs finds the root variable in the context and
 * hands the other steps to ApplySteps, where TraverseRel enters directly with its caller's value.
 * Of the two ways of stepping, only the by-value one yields diagnostics; TakeStepResult folds
 * these into the running result and ends the loop at the first error. Traverse runs both halves of
 * a split in order.
 */
#include "vyr/traverse.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors/fatal.h"
#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "value/value.h"
#include "vyr/index.h"

namespace ovpolicy::vyr {

ValueResult AttrStep(const value::TypedValue& v, std::string_view name, const Range* range) {
  return GetAttr(v, name, range);
}

ValueResult IndexStep(const value::TypedValue& v, const value::TypedValue& key,
                      const Range* range) {
  return Index(v, key, range);
}

ValueResult TraversalStep(const Traverser& step, const value::TypedValue& v) {
  if (const TraverseAttr* attr = step.AsAttr()) return AttrStep(v, attr->Name, &attr->SrcRange);
  if (const TraverseIndex* index = step.AsIndex())
    return IndexStep(v, index->Key, &index->SrcRange);
  if (step.AsRoot() != nullptr) errors::Fatal("Cannot traverse an absolute traversal");
  errors::Fatal("TraverseSplat not yet implemented");
}

// Null does not mean failure, only that the step must go through TraversalStep, which then gives
// the value or the diagnostics.
const value::TypedValue* TraversalStepInPlace(const Traverser& step, const value::TypedValue& v) {
  if (const TraverseAttr* attr = step.AsAttr()) return AttrStepInPlace(v, attr->Name);
  if (const TraverseIndex* index = step.AsIndex()) return IndexStepInPlace(v, index->Key);
  return nullptr;
}

const value::TypedValue* TraverseAbsInPlace(const Traversal& t, const EvalContext* ctx) {
  if (ctx == nullptr || t.empty()) return nullptr;
  const TraverseRoot* root = t[0].AsRoot();
  if (root == nullptr) return nullptr;
  const value::TypedValue* cur = ctx->LookupVariable(root->Name);
  for (std::size_t i = 1; cur != nullptr && i < t.size(); ++i) {
    cur = TraversalStepInPlace(t[i], *cur);
  }
  return cur;
}

namespace {

// Applies `steps` (none of them a root step) to `v` as `TraverseRel` does. The leading steps
// that read in place copy nothing but their final value.
ValueResult ApplySteps(std::span<const Traverser> steps, const value::TypedValue& v) {
  const value::TypedValue* in = &v;
  while (!steps.empty()) {
    const value::TypedValue* next = TraversalStepInPlace(steps.front(), *in);
    // The step that could not be read in place stays at the front of steps, so the loop below runs
    // it by value and reports its error, if any. For .x[5] where x is a list of two, .x is read in
    // place and [5] is left over.
    if (next == nullptr) break;
    in = next;
    steps = steps.subspan(1);
  }
  // The only copy made for the steps read so far; with no steps at all it is a copy of v.
  ValueResult r{*in, {}};
  for (const Traverser& step : steps) {
    if (!TakeStepResult(r, TraversalStep(step, r.Value))) return r;
  }
  return r;
}

}  // namespace

ValueResult TraverseAbs(const Traversal& t, const EvalContext* ctx) {
  // An empty traversal is relative too, so past this line t[0] exists and is a root step.
  if (t.IsRelative()) errors::Fatal("can't use TraverseAbs on a relative traversal");
  // The root step and the rest are read in place: a lookup copies no step.
  const TraverseRoot& root = *t[0].AsRoot();

  if (ctx != nullptr) {
    if (const value::TypedValue* found = ctx->LookupVariable(root.Name)) {
      return ApplySteps(std::span<const Traverser>(t.Steps()).subspan(1), *found);
    }
  }

  ValueResult r{value::DynamicVal(), {}};
  // The null test has to come first, as the second operand calls through ctx. A name that is
  // merely missing from the maps of the chain goes on to the suggestion below.
  if (ctx == nullptr || ctx->NearestWithVariables() == nullptr) {
    r.Diags.Append(MakeDiagnostic(DiagError, "Variables not allowed",
                                  "Variables may not be used here.", root.SrcRange));
    return r;
  }
  const std::vector<std::string> candidates = ctx->VariableCandidates();
  const std::string suggestion = unicode::NameSuggestion(root.Name, candidates);
  std::string detail = "There is no variable named " + unicode::Quote(root.Name) + ".";
  if (!suggestion.empty()) detail += " Did you mean " + unicode::Quote(suggestion) + "?";
  r.Diags.Append(MakeDiagnostic(DiagError, "Unknown variable", std::move(detail), root.SrcRange));
  return r;
}

ValueResult TraverseRel(const Traversal& t, const value::TypedValue& v) {
  if (!t.IsRelative()) errors::Fatal("can't use TraverseRel on an absolute traversal");
  return ApplySteps(t.Steps(), v);
}

ValueResult TraverseAbs(const TraversalSplit& split, const EvalContext* ctx) {
  return TraverseAbs(split.Abs, ctx);
}

ValueResult TraverseRel(const TraversalSplit& split, const value::TypedValue& v) {
  return TraverseRel(split.Rel, v);
}

ValueResult Traverse(const TraversalSplit& split, const EvalContext* ctx) {
  ValueResult abs = TraverseAbs(split.Abs, ctx);
  if (abs.Diags.HasErrors()) return ValueResult{value::DynamicVal(), std::move(abs.Diags)};
  ValueResult rel = TraverseRel(split.Rel, abs.Value);
  abs.Diags.Extend(rel.Diags);
  return ValueResult{std::move(rel.Value), std::move(abs.Diags)};
}

}  // namespace ovpolicy::vyr
