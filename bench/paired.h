// Two variants of one workload timed side by side: alternately within each iteration, so both
// see the same machine load, and reported as the median of each and the ratio of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace ovpolicy::bench {

/// Seconds since `start`.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Runs `a` then `b` once per iteration (each returns the seconds it measured) and sets the
/// counters `<aName>_ms`, `<bName>_ms` (medians) and `ratio` (median of a / median of b).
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
