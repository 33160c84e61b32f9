// The one debug log entry of an evaluation that runs in slices.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "policy/runtime/detail_store.h"
#include "sync/mutex.h"

namespace ovpolicy::policy {

/// What the entry of a whole evaluation would say, of the slices that ran it.
struct SliceLogEntry {
  std::size_t Targets = 0;
  std::size_t Evaluations = 0;
  std::map<std::string, std::int64_t> Results;
  std::chrono::steady_clock::duration Walk{};
  std::chrono::steady_clock::duration Total{};
};

/// Gathers the slices of one evaluation as each ends, so that the evaluation logs one entry, as
/// it would uncut: the policies' details of every slice, the file-level detail once, the walk
/// from the first slice's start to the last one's end.
/// Thread-safety: safe for concurrent use; each slice ends once.
class SliceLog {
 public:
  using Clock = std::chrono::steady_clock;

  /// For an evaluation of `slices` slices.
  explicit SliceLog(std::size_t slices) : left_(slices) {}

  /// Ends a slice that gave `details` for `targets` keys, started at `start` and walked from
  /// `walkStart` to `walkEnd`; the entry when it was the last slice and no slice failed.
  std::optional<SliceLogEntry> End(std::size_t targets,
                                   const std::vector<runtime::PolicyEvaluationDetail>& details,
                                   Clock::time_point start, Clock::time_point walkStart,
                                   Clock::time_point walkEnd) OV_EXCLUDES(mu_);
  /// Ends a slice that failed, which leaves the evaluation without an entry.
  void Fail() OV_EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  std::size_t left_ OV_GUARDED_BY(mu_);
  bool failed_ OV_GUARDED_BY(mu_) = false;
  bool seen_ OV_GUARDED_BY(mu_) = false;  // whether a slice has ended
  SliceLogEntry entry_ OV_GUARDED_BY(mu_);
  // The file-level detail's result, once one was seen.
  std::optional<bool> fileErrors_ OV_GUARDED_BY(mu_);
  Clock::time_point start_ OV_GUARDED_BY(mu_);
  Clock::time_point walkStart_ OV_GUARDED_BY(mu_);
  Clock::time_point walkEnd_ OV_GUARDED_BY(mu_);
  Clock::time_point end_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::policy
