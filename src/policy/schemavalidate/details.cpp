/*
 * Turns the details of policy evaluations into attributed findings. Each detail's own diagnostics
 * and those of its enforce blocks pass one filter, are deduplicated within that detail and are
 * then copied with the policy they belong to. Trimming a detail uses the same filter and leaves
 * its result alone, so it does not change the findings drawn later. Long lists are split over
 * several threads, with the order of the serial path kept.
 */
#include "policy/schemavalidate/details.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/dedupe.h"
#include "workpool/pool.h"

namespace ovpolicy::policy::schemavalidate {

using types::EvaluateResult;

namespace {

// Whether `d` may be a finding of a detail that `failed` (its result is error).
bool MayBeFinding(const vyr::Diagnostic& d, bool failed) {
  const std::optional<EvaluateResult> result = diagnostics::EvaluateResultOf(d);
  // An evaluate result on the diagnostic decides by itself, so one marked as error counts even in
  // a detail that did not fail. Without one, only error severity in a failed detail counts.
  return result ? *result == EvaluateResult::Error : failed && d.Severity == vyr::DiagError;
}

// The diagnostics of `detail` and of its blocks, in that order, that may be findings.
vyr::Diagnostics MayBeFindings(const runtime::PolicyEvaluationDetail& detail) {
  const bool failed = detail.Result == EvaluateResult::Error;
  vyr::Diagnostics kept;
  for (const auto& d : detail.Diagnostics) {
    if (MayBeFinding(*d, failed)) kept.Append(d);
  }
  for (const auto& block : detail.EnforceResults) {
    for (const auto& d : block.Diagnostics) {
      if (MayBeFinding(*d, failed)) kept.Append(d);
    }
  }
  return kept;
}

}  // namespace

void TrimToFindings(runtime::PolicyEvaluationDetail& detail) {
  // The findings are gathered into a new list first, because they are read from both the
  // diagnostics and the blocks that are replaced below.
  vyr::Diagnostics kept = MayBeFindings(detail);
  detail.Diagnostics = std::move(kept);
  detail.EnforceResults.clear();
  // clear() keeps the capacity, so this asks for the memory to be given back too.
  detail.EnforceResults.shrink_to_fit();
}

vyr::Diagnostics DetailErrorDiags(const runtime::PolicyEvaluationDetail& detail) {
  const bool failed = detail.Result == EvaluateResult::Error;
  vyr::Diagnostics kept = MayBeFindings(detail);
  // A failed detail thus gives at least one finding, even when none of its diagnostics passed the
  // filter.
  if (failed && kept.empty()) {
    kept.Append(diagnostics::Error("Policy evaluation failed")
                    .WithDetailf("Policy %q returned Error without an evaluation error diagnostic.",
                                 detail.Address)
                    .WithEvaluateResult(EvaluateResult::Error)
                    .Build());
  }
  return DedupeDiags(kept);
}

vyr::Diagnostics DetailDiagnostics(std::span<const runtime::PolicyEvaluationDetail> details,
                                   const runtime::PolicyTarget& fileTarget,
                                   const std::string& resourceType) {
  vyr::Diagnostics out;
  for (const auto& detail : details) {
    const runtime::PolicyTarget& target =
        detail.Address == runtime::kSystemFileAddress ? fileTarget : detail.Target;
    for (const auto& d : DetailErrorDiags(detail)) out.Append(Attributed(d, target, resourceType));
  }
  return out;
}

vyr::Diagnostics TakeDetailDiagnostics(std::vector<runtime::PolicyEvaluationDetail> details,
                                       const runtime::PolicyTarget& fileTarget,
                                       const std::string& resourceType) {
  // The division rounds down, so a list shorter than two full slices stays on the calling thread.
  const std::size_t tasks = std::min(kDetailTasks, details.size() / kDetailSlice);
  if (tasks <= 1) return DetailDiagnostics(details, fileTarget, resourceType);
  // Even slices, each read and then released on a pooled thread of its own but the first.
  std::vector<vyr::Diagnostics> slices(tasks);
  // Neighbouring slices share a bound, so they cover the list without gap or overlap: 10 details
  // in 3 tasks give bounds 0, 3, 6 and 10.
  auto bound = [&](std::size_t k) { return details.size() * k / tasks; };
  auto slice = [&](std::size_t k) {
    const std::size_t begin = bound(k);
    const std::size_t end = bound(k + 1);
    // Each task writes only its own slot and moves only its own details, so no lock is needed.
    slices[k] =
        DetailDiagnostics(std::span(details).subspan(begin, end - begin), fileTarget, resourceType);
    for (std::size_t i = begin; i < end; ++i) {
      // The detail moves into a local that ends with each pass, so its memory is released here, on
      // the thread that read it.
      [[maybe_unused]] const runtime::PolicyEvaluationDetail released = std::move(details[i]);
    }
  };
  {
    std::vector<workpool::Task> threads;
    threads.reserve(tasks - 1);
    // `k` is captured by value because the loop goes on changing it while the tasks run.
    for (std::size_t k = 1; k < tasks; ++k) threads.emplace_back([&slice, k] { slice(k); });
    slice(0);
  }  // joins the tasks
  vyr::Diagnostics out;
  // Slices are joined by index, not by finishing time, which gives the order of the details.
  for (auto& s : slices) out.Extend(s);
  return out;
}

}  // namespace ovpolicy::policy::schemavalidate
