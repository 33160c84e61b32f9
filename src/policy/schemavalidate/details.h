// The findings of a trial evaluation: the diagnostics that make a policy fail with an error.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "policy/runtime/detail_store.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// The fewest details per slice when `TakeDetailDiagnostics` reads and releases them in slices.
inline constexpr std::size_t kDetailSlice = 256;
/// The most slices `TakeDetailDiagnostics` runs at once.
inline constexpr std::size_t kDetailTasks = 4;

/// The error findings of one detail, de-duplicated: its diagnostics and those of its enforce
/// blocks whose result is error, plus (when the detail's result is error) errors without a
/// result; "Policy evaluation failed" when the detail failed and nothing else explains it.
vyr::Diagnostics DetailErrorDiags(const runtime::PolicyEvaluationDetail& detail);

/// Leaves in `detail` only what `DetailErrorDiags` reads of it: the diagnostics it could keep,
/// in their order, and no enforce block results. `DetailErrorDiags` of the trimmed detail is
/// that of the whole one.
void TrimToFindings(runtime::PolicyEvaluationDetail& detail);

/// `DetailErrorDiags` of every detail in order, each finding a copy attributed to its detail's
/// target (`fileTarget` for the file-level pseudo-detail) and `resourceType`.
vyr::Diagnostics DetailDiagnostics(std::span<const runtime::PolicyEvaluationDetail> details,
                                   const runtime::PolicyTarget& fileTarget,
                                   const std::string& resourceType);

/// `DetailDiagnostics` of `details`, which it releases: many details are read and released in
/// even slices of at least `kDetailSlice` on up to `kDetailTasks` threads, the findings in the
/// same order.
vyr::Diagnostics TakeDetailDiagnostics(std::vector<runtime::PolicyEvaluationDetail> details,
                                       const runtime::PolicyTarget& fileTarget,
                                       const std::string& resourceType);

}  // namespace ovpolicy::policy::schemavalidate
