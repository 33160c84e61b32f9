// Whole-process start-up: `ovpolicy version`, a completion request, `ovpolicy validate --help`
// and `ovpolicy validate` on an empty directory, each spawned and waited for, against /bin/true
// in the same run (alternating, so both see the same machine load); `version` and `validate`
// also from the program linked against shared libraries.
#include <stdlib.h>
#include <unistd.h>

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

void BM_VersionSharedLinkVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_SHARED_BIN, "version"}, {"PATH=/usr/bin:/bin"});
}

void BM_CompletionVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_BIN}, {"PATH=/usr/bin:/bin", "COMP_LINE=ovpolicy ve"});
}

void BM_ValidateHelpVsTrue(benchmark::State& state) {
  Compare(state, {OVPOLICY_BIN, "validate", "--help"}, {"PATH=/usr/bin:/bin"});
}

// An empty directory of its own for `validate`, removed when the benchmark ends.
class EmptyDir {
 public:
  EmptyDir() {
    char name[] = "/tmp/ovpolicy-bench-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~EmptyDir() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  EmptyDir(const EmptyDir&) = delete;
  EmptyDir& operator=(const EmptyDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void ValidateEmpty(benchmark::State& state, const char* program) {
  const EmptyDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("cannot make an empty directory");
    return;
  }
  Compare(state, {program, "validate", "--policies=" + dir.path()}, {"PATH=/usr/bin:/bin"});
}

void BM_ValidateEmptyVsTrue(benchmark::State& state) { ValidateEmpty(state, OVPOLICY_BIN); }

void BM_ValidateEmptySharedLinkVsTrue(benchmark::State& state) {
  ValidateEmpty(state, OVPOLICY_SHARED_BIN);
}

BENCHMARK(BM_VersionVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersionSharedLinkVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompletionVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateHelpVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateEmptyVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateEmptySharedLinkVsTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
