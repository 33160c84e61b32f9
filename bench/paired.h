// Two variants of one workload timed side by side: alternately within each iteration, so both
// see the same machine load, and reported as the median of each and the ratio of the medians.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ovpolicy::bench {

/// The CPU time the calling thread has used, in seconds. On a shared, loaded machine it
/// varies far less than the wall clock, which also counts the time other processes run.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// Runs `a` then `b` once per iteration (each returns the CPU seconds it measured on its
/// thread) and sets the counters `<aName>_ms`, `<bName>_ms` (medians) and `ratio` (median of
/// a / median of b).
template <class A, class B>
void PairedMedians(benchmark::State& state, const std::string& aName, A a, const std::string& bName, B b) {
  std::vector<double> as;
  std::vector<double> bs;
  for (auto _ : state) {
    as.push_back(a());
    bs.push_back(b());
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double ma = median(as);
  const double mb = median(bs);
  state.counters[aName + "_ms"] = ma * 1e3;
  state.counters[bName + "_ms"] = mb * 1e3;
  state.counters["ratio"] = mb > 0 ? ma / mb : 0.0;
}

}  // namespace ovpolicy::bench
