// Two variants of one workload timed side by side: alternately within each iteration, so both
// see the same machine load, and reported as the median of each and the ratio of the medians.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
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
void PairedMedians(benchmark::State& state, const std::string& aName, A a, const std::string& bName,
                   B b) {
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

namespace ovpolicy::bench {

/// One pass over `text` with one table lookup per byte, the floor any scanner stands on; the
/// scanners' and parsers' figures are reported as fractions of it, measured in the same run.
inline std::uint64_t TablePass(std::string_view text) {
  static constexpr std::array<std::uint8_t, 256> kTable = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
    return t;
  }();
  std::uint64_t acc = 0;
  for (unsigned char c : text) acc += kTable[c];
  return acc;
}

/// The thread CPU seconds of one `TablePass` over `text`.
inline double TablePassSeconds(std::string_view text) {
  const double start = ThreadCpuSeconds();
  std::uint64_t acc = TablePass(text);
  benchmark::DoNotOptimize(acc);
  return ThreadCpuSeconds() - start;
}

/// Sets `<name>_MBps` and `<name>_fraction_of_table` from the `<name>_ms` and `table_ms`
/// counters that PairedMedians set, for a workload over `bytes` bytes.
inline void ReportAgainstTable(benchmark::State& state, const std::string& name,
                               std::size_t bytes) {
  const double ms = state.counters[name + "_ms"];
  const double table = state.counters["table_ms"];
  const double mb = static_cast<double>(bytes) / (1 << 20);
  state.counters[name + "_MBps"] = ms > 0 ? mb / (ms / 1e3) : 0.0;
  state.counters["table_MBps"] = table > 0 ? mb / (table / 1e3) : 0.0;
  state.counters[name + "_fraction_of_table"] = ms > 0 ? table / ms : 0.0;
  state.counters.erase("ratio");
}

}  // namespace ovpolicy::bench
