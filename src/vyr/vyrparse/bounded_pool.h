// Running independent jobs on a few of the process's parked threads, with stacks as large as the
// main thread's, so that deep input meets the same limits wherever it is parsed.
#pragma once

// Thread-safety: RunBounded is called from any thread; `job` runs on several threads at once.

#include <cstddef>
#include <functional>

namespace ovpolicy::vyr::vyrparse {

/// The most threads RunBounded runs jobs on.
inline constexpr std::size_t kMaxPoolThreads = 8;

/// The stack size of every pool thread.
inline constexpr std::size_t kPoolStackSize = std::size_t{8} << 20;

/// Runs `job(i)` once for every i in [0, `count`): on the calling thread when `count` is below
/// 2 or the machine has one core, else on min(count, cores, kMaxPoolThreads) pooled threads
/// that take the indices in order, all done before it returns. Jobs must not depend on each other.
/// The first exception a job throws is rethrown here once every thread is joined; jobs not yet
/// started by then are skipped. Runs on the calling thread alone when no thread can be had.
void RunBounded(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace ovpolicy::vyr::vyrparse
