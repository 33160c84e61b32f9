/*
 * Folds the end of each slice into running totals under one mutex, and the End call that brings
 * the count of open slices to zero builds the entry. Each slice has to call End or Fail once, as
 * both count it down.
 */
#include "policy/slice_log.h"

#include <algorithm>

#include "policy/types/evaluate_result.h"

namespace ovpolicy::policy {

std::optional<SliceLogEntry> SliceLog::End(
    std::size_t targets, const std::vector<runtime::PolicyEvaluationDetail>& details,
    Clock::time_point start, Clock::time_point walkStart, Clock::time_point walkEnd) {
  // Read before the lock, so that waiting for other slices does not add to the total.
  const Clock::time_point now = Clock::now();
  sync::MutexLock lock(mu_);
  // The first slice sets the times outright: a default time point is the clock's epoch, which min
  // could keep as the start.
  if (!seen_) {
    start_ = start;
    walkStart_ = walkStart;
    walkEnd_ = walkEnd;
    end_ = now;
    seen_ = true;
  } else {
    start_ = std::min(start_, start);
    walkStart_ = std::min(walkStart_, walkStart);
    walkEnd_ = std::max(walkEnd_, walkEnd);
    end_ = std::max(end_, now);
  }
  entry_.Targets += targets;
  for (const auto& d : details) {
    if (d.Address == runtime::kSystemFileAddress) {
      // Every slice's file-level diagnostics make one detail of the whole evaluation.
      const bool errors = d.Result == types::EvaluateResult::Error;
      fileErrors_ = fileErrors_.value_or(false) || errors;
      continue;
    }
    ++entry_.Evaluations;
    ++entry_.Results[std::string(types::String(d.Result))];
  }
  if (--left_ > 0 || failed_) return std::nullopt;
  SliceLogEntry out = entry_;
  if (fileErrors_) {
    ++out.Evaluations;
    const types::EvaluateResult r =
        *fileErrors_ ? types::EvaluateResult::Error : types::EvaluateResult::Allow;
    ++out.Results[std::string(types::String(r))];
  }
  out.Walk = walkEnd_ - walkStart_;
  out.Total = end_ - start_;
  return out;
}

void SliceLog::Fail() {
  sync::MutexLock lock(mu_);
  failed_ = true;
  --left_;
}

}  // namespace ovpolicy::policy
