// `ovpolicy validate` as a whole process: 100 generated policy files (300 resource policies over
// 50 resource types of one provider with two releases in a filesystem mirror). Warm: both
// releases' schemas in the schema cache. Cold: the plugin and schema caches emptied first, so
// both releases are installed from the mirror and started. Beside them `ovpolicy version`, the
// floor of any run of the program. One warm-up run, then ten of each, alternating so all three
// see the same machine load; medians of wall-clock and of CPU time (user and system, the
// program's and its children's), and the ratios of the medians. With VALIDATE_BENCH_KEEP set in
// the environment the workspace stays (its path goes to stderr), for profiling the program on it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "validate_workspace.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100;
constexpr int kRuns = 10;

// What one run of the program took.
struct Took {
  double wallMs = -1;  // -1 when the program did not exit with 0
  double cpuMs = 0;
};

Took Run(const std::vector<std::string>& args, const std::string& dir) {
  const ovpolicy::bench::SpawnTimes t = ovpolicy::bench::RunInWorkspace(args, dir);
  if (t.wallMs < 0) return Took{};
  return Took{t.wallMs, t.cpuMs};
}

Took RunValidate(const std::string& dir) {
  return Run({OVPOLICY_BIN, "validate", "-policies=" + dir + "/policies"}, dir);
}

// Medians of the runs, as counters `NAME_wall_ms` and `NAME_cpu_ms`; false when a run failed.
bool Report(benchmark::State& state, const std::string& name, const std::vector<Took>& runs,
            double& wall, double& cpu) {
  std::vector<double> w, c;
  for (const Took& t : runs) {
    if (t.wallMs < 0) return false;
    w.push_back(t.wallMs);
    c.push_back(t.cpuMs);
  }
  std::sort(w.begin(), w.end());
  std::sort(c.begin(), c.end());
  wall = w[w.size() / 2];
  cpu = c[c.size() / 2];
  state.counters[name + "_wall_ms"] = wall;
  state.counters[name + "_cpu_ms"] = cpu;
  return true;
}

// Removes the workspace, unless VALIDATE_BENCH_KEEP asks to keep it.
void RemoveWorkspace(const std::string& dir) {
  if (std::getenv("VALIDATE_BENCH_KEEP") != nullptr) {
    std::fprintf(stderr, "validate_bench: workspace kept in %s\n", dir.c_str());
    return;
  }
  fs::remove_all(dir);
}

void BM_ValidateWarmAndColdCache(benchmark::State& state) {
  const std::string dir = ovpolicy::bench::MakeValidateWorkspace(kFiles, EXAMPLE_PROVIDER);
  if (RunValidate(dir).wallMs < 0) {  // the warm-up run fills both caches
    state.SkipWithError("the warm-up run of ovpolicy validate failed");
    RemoveWorkspace(dir);
    return;
  }
  for (auto _ : state) {
    std::vector<Took> warm, cold, version;
    for (int i = 0; i < kRuns; ++i) {
      warm.push_back(RunValidate(dir));
      fs::remove_all(dir + "/cache");
      cold.push_back(RunValidate(dir));
      version.push_back(Run({OVPOLICY_BIN, "version"}, dir));
    }
    double warmWall = 0, warmCpu = 0, coldWall = 0, coldCpu = 0, versionWall = 0, versionCpu = 0;
    if (!Report(state, "warm", warm, warmWall, warmCpu) ||
        !Report(state, "cold", cold, coldWall, coldCpu) ||
        !Report(state, "version", version, versionWall, versionCpu)) {
      state.SkipWithError("a run of ovpolicy failed");
      break;
    }
    state.counters["cold_over_warm_wall"] = coldWall / warmWall;
    state.counters["warm_over_version_wall"] = warmWall / versionWall;
    state.counters["warm_over_version_cpu"] = warmCpu / versionCpu;
  }
  RemoveWorkspace(dir);
}

BENCHMARK(BM_ValidateWarmAndColdCache)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
