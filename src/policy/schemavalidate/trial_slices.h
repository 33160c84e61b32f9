// A type's trial evaluation cut into slices of its policies that run side by side.
#pragma once

// Thread-safety: stateless functions; safe from any thread. `SlicedTrialFindings` runs the
// slices on pooled threads and joins them before it returns.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "policy/engine.h"
#include "policy/lang/callbacks.h"
#include "policy/runtime/detail_store.h"
#include "trace/context.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// The fewest policies a slice of a trial evaluation holds.
inline constexpr std::size_t kTrialSlice = 2048;
/// The most slices one trial evaluation is cut into.
inline constexpr std::size_t kMaxTrialSlices = 4;

/// The most policies one slice holds in a trial evaluation of `kBoundedFrom` or more policies:
/// a walk expands every policy of its slice before their nodes run, so the slice bounds what
/// the evaluation holds at once.
inline constexpr std::size_t kBoundedSlice = 256;
/// The fewest policies whose trial evaluation is cut into slices of at most `kBoundedSlice`.
inline constexpr std::size_t kBoundedFrom = 1024;

/// How many slices a trial evaluation of about `policies` policies is cut into: at most `limit`
/// and `kMaxTrialSlices`, each of at least `kTrialSlice` policies, and at least one.
std::size_t TrialSlices(std::size_t policies, std::size_t limit);

/// How a trial evaluation is cut: into `Slices` slices, at most `Width` of them at work at once;
/// with `KeepGraphs` false, the policies keep nothing of the graphs their slices make
/// (`EvaluateOpts::KeepPolicyGraphs`).
struct TrialCut {
  std::size_t Slices = 1;
  std::size_t Width = 1;
  bool KeepGraphs = true;
};

/// The cut of a trial evaluation of about `policies` policies: `TrialSlices(policies, limit)`
/// at once; with `bounded`, from `kBoundedFrom` policies on, as many slices as keep each within
/// `kBoundedSlice` policies, and whatever the number, no graphs kept. A command's trial
/// evaluation evaluates each policy once, or once a release that takes no earlier release's
/// findings: kept, the graphs of every policy would stay to the end.
TrialCut CutTrial(std::size_t policies, std::size_t limit, bool bounded);

/// Whether every policy of `engine` can be evaluated in slices with the same findings as in one
/// evaluation: what several slices run (the set-level locals and inputs) calls no function whose
/// result may differ from one call to the next, nor one whose calls are seen outside the
/// evaluation (HTTP requests, plugin functions). A local not in the native syntax counts as such
/// a call.
bool SlicesAgree(const Engine& engine);

/// What the details of one slice give: the findings of its policies' details, and the details
/// that a whole evaluation lists after its policies' (the file-level detail, a failure).
struct SliceFindings {
  /// The slice failed: `Rest` holds its one failure.
  bool Failed = false;
  vyr::Diagnostics Policies;
  std::vector<runtime::PolicyEvaluationDetail> Rest;
};

/// Reads the details of one slice (`DetailDiagnostics` of its policies' details), releasing
/// them.
SliceFindings ReadSlice(std::vector<runtime::PolicyEvaluationDetail> details,
                        const runtime::PolicyTarget& fileTarget, const std::string& resourceType);

/// The findings of a whole evaluation from those of its slices, in slice order: the findings of
/// every slice's policies, then those of one file-level detail that holds the file diagnostics of
/// every slice without repeats, then what followed it. A failed slice makes them the findings of
/// one failure with the diagnostics of every failed slice, without repeats.
vyr::Diagnostics MergeSlices(std::vector<SliceFindings> slices,
                             const runtime::PolicyTarget& fileTarget,
                             const std::string& resourceType);

/// `TakeDetailDiagnostics` of the details of `engine.EvaluatePoliciesFor` of `type` with `opts`,
/// the policies evaluated in `cut.Slices` slices, `cut.Width` threads at once (the first the
/// calling thread) each taking the next slice in order as it is done with one, reading it and
/// releasing its details; the findings merged by `MergeSlices`. One slice, or a context that
/// records spans, is the whole evaluation.
vyr::Diagnostics SlicedTrialFindings(const trace::Context& ctx, const Engine& engine,
                                     std::string_view type, const value::TypedValue& attrs,
                                     const value::TypedValue& priorAttrs,
                                     const value::TypedValue& meta,
                                     const lang::Callbacks& callbacks, const EvaluateOpts& opts,
                                     TrialCut cut, const runtime::PolicyTarget& fileTarget,
                                     const std::string& resourceType);

}  // namespace ovpolicy::policy::schemavalidate
