// Whole-process start-up: `ovpolicy version`, a completion request and `ovpolicy validate
// --help` (which loads the command module), each spawned and waited for, against /bin/true in
// the same run (alternating, so both see the same machine load).
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "spawn_wait.h"

namespace {

constexpr int kRuns = 300;

double SpawnMillis(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return ovpolicy::bench::SpawnAndWait(args, env).wallMs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Compare(benchmark::State& state, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  for (auto _ : state) {
    std::vector<double> program, baseline;
    for (int i = 0; i < kRuns; ++i) {
      baseline.push_back(SpawnMillis({"/bin/true"}, env));
      program.push_back(SpawnMillis(args, env));
    }
    const double p = Median(program), t = Median(baseline);
    state.counters["ovpolicy_median_ms"] = p;
    state.counters["true_median_ms"] = t;
    state.counters["ratio"] = p / t;
  }
}

void BM_VersionVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_BIN, "version"}, {"PATH=/usr/bin:/bin"});
}

void BM_VersionWithInstallLibrariesVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_LINKED_BIN, "version"}, {"PATH=/usr/bin:/bin"});
}

void BM_CompletionVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_BIN}, {"PATH=/usr/bin:/bin", "COMP_LINE=ovpolicy ve"});
}

void BM_ValidateHelpVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_BIN, "validate", "--help"}, {"PATH=/usr/bin:/bin"});
}

BENCHMARK(BM_VersionVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersionWithInstallLibrariesVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompletionVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateHelpVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
