// `ovpolicy validate` as a whole process on large generated workspaces (the generator of
// validate_bench, three resource policies per file, both releases' schemas cached by a warm-up
// run). Peak memory: 1,000 files beside an empty policy directory, interleaved, the medians of
// the peak resident sets and the difference per file. The peak is read through /usr/bin/time:
// a program started straight from this one would report at least this one's own peak, which
// the kernel carries over the start into the new program's figure. Cores: 10,000 files, the medians
// of wall-clock and of CPU time (user and system) and their ratio, the cores the run kept busy;
// once over the 50 types and once with every policy on one type, limited to eight cores. Peak
// memory of one large file: a policy directory of one 10 MB set-level `locals` block beside an
// empty directory, the medians and the difference per input byte and per local.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "policy_source.h"
#include "validate_workspace.h"

namespace fs = std::filesystem;
namespace ob = ovpolicy::bench;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

ob::SpawnTimes RunValidate(const std::string& ws, const std::string& policies) {
  return ob::RunInWorkspace({OVPOLICY_BIN, "validate", "-policies=" + policies}, ws);
}

// The peak resident set of `ovpolicy validate` on `policies` in KiB, or -1 when it failed.
double PeakRssKiB(const std::string& ws, const std::string& policies) {
  const std::string out = ws + "/tmp/peak_rss";
  const ob::SpawnTimes t = ob::RunInWorkspace(
      {"/usr/bin/time", "-f", "%M", "-o", out, OVPOLICY_BIN, "validate", "-policies=" + policies},
      ws);
  if (t.wallMs < 0) return -1;
  double kib = -1;
  std::ifstream(out) >> kib;
  return kib;
}

// The medians of `runs` interleaved peaks of `validate` on `policies` and on `empty`, in KiB;
// false (and the benchmark's error set) when a run failed.
bool MedianPeaks(benchmark::State& state, const std::string& ws, const std::string& policies,
                 const std::string& empty, int runs, double& peak, double& emptyPeak) {
  std::vector<double> full, none;
  for (int i = 0; i < runs; ++i) {
    const double f = PeakRssKiB(ws, policies);
    const double e = PeakRssKiB(ws, empty);
    if (f < 0 || e < 0) {
      state.SkipWithError("a run of ovpolicy validate failed");
      return false;
    }
    full.push_back(f);
    none.push_back(e);
  }
  peak = Median(full);
  emptyPeak = Median(none);
  return true;
}

void BM_ValidatePeakRss1000Files(benchmark::State& state) {
  constexpr int kFiles = 1000;
  constexpr int kRuns = 5;
  const std::string ws = ob::MakeValidateWorkspace(kFiles, EXAMPLE_PROVIDER);
  const std::string empty = ws + "/empty";
  fs::create_directories(empty);
  if (RunValidate(ws, ws + "/policies").wallMs < 0) {  // fills the schema cache
    state.SkipWithError("the warm-up run of ovpolicy validate failed");
    fs::remove_all(ws);
    return;
  }
  for (auto _ : state) {
    double rssFull = 0, rssEmpty = 0;
    if (!MedianPeaks(state, ws, ws + "/policies", empty, kRuns, rssFull, rssEmpty)) break;
    state.counters["rss_1000_files_kib"] = rssFull;
    state.counters["rss_empty_dir_kib"] = rssEmpty;
    state.counters["rss_per_file_kib"] = (rssFull - rssEmpty) / kFiles;
  }
  fs::remove_all(ws);
}

void BM_ValidatePeakRssLocals10MB(benchmark::State& state) {
  constexpr int kRuns = 3;
  constexpr int kLocalsPerStep = 5;  // of NativeLocals
  const std::string ws = ob::MakeValidateWorkspace(1, EXAMPLE_PROVIDER);
  const std::string locals = ws + "/locals";
  const std::string empty = ws + "/empty";
  fs::create_directories(locals);
  fs::create_directories(empty);
  const std::string text = ob::NativeLocals(std::size_t{10} << 20);
  std::ofstream(locals + "/locals.policy.vyr", std::ios::binary) << text;
  const double steps =
      static_cast<double>(std::count(text.begin(), text.end(), '\n') - 2) / kLocalsPerStep;
  if (RunValidate(ws, ws + "/policies").wallMs < 0) {  // fills the schema cache
    state.SkipWithError("the warm-up run of ovpolicy validate failed");
    fs::remove_all(ws);
    return;
  }
  for (auto _ : state) {
    double rssLocals = 0, rssEmpty = 0;
    if (!MedianPeaks(state, ws, locals, empty, kRuns, rssLocals, rssEmpty)) break;
    const double grown = (rssLocals - rssEmpty) * 1024;
    state.counters["rss_locals_kib"] = rssLocals;
    state.counters["rss_empty_dir_kib"] = rssEmpty;
    state.counters["input_MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["rss_over_input"] = grown / static_cast<double>(text.size());
    state.counters["rss_bytes_per_local"] = grown / (steps * kLocalsPerStep);
  }
  fs::remove_all(ws);
}

// Wall and CPU medians of `validate` on 10,000 files over the first `types` resource types,
// with `prefix` before the program (a CPU-set limit).
void CoresOf10000Files(benchmark::State& state, int types, const std::vector<std::string>& prefix) {
  constexpr int kFiles = 10000;
  constexpr int kRuns = 3;
  const std::string ws = ob::MakeValidateWorkspace(kFiles, EXAMPLE_PROVIDER, types);
  std::vector<std::string> args = prefix;
  for (const std::string& a :
       {std::string(OVPOLICY_BIN), std::string("validate"), "-policies=" + ws + "/policies"}) {
    args.push_back(a);
  }
  if (ob::RunInWorkspace(args, ws).wallMs < 0) {  // fills the schema cache
    state.SkipWithError("the warm-up run of ovpolicy validate failed");
    fs::remove_all(ws);
    return;
  }
  for (auto _ : state) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < kRuns; ++i) {
      const ob::SpawnTimes t = ob::RunInWorkspace(args, ws);
      if (t.wallMs < 0) {
        state.SkipWithError("a run of ovpolicy validate failed");
        break;
      }
      wall.push_back(t.wallMs);
      cpu.push_back(t.cpuMs);
    }
    const double w = Median(wall);
    const double c = Median(cpu);
    state.counters["wall_ms"] = w;
    state.counters["cpu_ms"] = c;
    state.counters["wall_over_cpu"] = c > 0 ? w / c : 0.0;
    state.counters["busy_cores"] = w > 0 ? c / w : 0.0;
  }
  fs::remove_all(ws);
}

void BM_ValidateCores10000Files(benchmark::State& state) {
  CoresOf10000Files(state, ob::kWorkspaceTypes, {});
}

// Every policy on one resource type, on eight cores: the schema check of that one type has to
// spread over them.
void BM_ValidateCores10000FilesOneTypeEightCores(benchmark::State& state) {
  if (!fs::exists("/usr/bin/taskset")) {
    state.SkipWithError("no /usr/bin/taskset to limit the run to eight cores");
    return;
  }
  CoresOf10000Files(state, 1, {"/usr/bin/taskset", "-c", "0-7"});
}

BENCHMARK(BM_ValidatePeakRss1000Files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidatePeakRssLocals10MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateCores10000Files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateCores10000FilesOneTypeEightCores)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
