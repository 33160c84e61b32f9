// The structured logger: a written entry with three pairs to a discarding output beside the
// same line built by hand with snprintf, and a dropped entry beside a plain level test. Each
// pair runs alternately in one run; counters give the medians in ns per entry and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "paired.h"
#include "vyrlog/logger.h"

namespace {

using namespace ovpolicy::vyrlog;
using ovpolicy::bench::ThreadCpuSeconds;

constexpr int kBatch = 2000;

template <class A, class B>
void PairedNs(benchmark::State& state, const char* aName, A a, const char* bName, B b) {
  std::vector<double> as;
  std::vector<double> bs;
  for (auto _ : state) {
    double t = ThreadCpuSeconds();
    for (int i = 0; i < kBatch; ++i) a(i);
    as.push_back(ThreadCpuSeconds() - t);
    t = ThreadCpuSeconds();
    for (int i = 0; i < kBatch; ++i) b(i);
    bs.push_back(ThreadCpuSeconds() - t);
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2] * 1e9 / kBatch;
  };
  const double ma = median(as);
  const double mb = median(bs);
  state.counters[std::string(aName) + "_ns"] = ma;
  state.counters[std::string(bName) + "_ns"] = mb;
  state.counters["ratio"] = mb > 0 ? ma / mb : 0.0;
}

std::shared_ptr<IntLogger> Logger(Level level) {
  LoggerOptions o;
  o.Name = "plugin";
  o.Level = level;
  o.Output = DiscardOutput();
  return New(o);
}

// A written entry: time, tag, name, message and three pairs, one write to the output.
void BM_EntryThreePairs(benchmark::State& state) {
  auto log = Logger(Level::Trace);
  std::shared_ptr<Output> sink = DiscardOutput();
  PairedNs(
      state, "entry",
      [&](int i) {
        log->Info("plugin process exited",
                  {"path", "/usr/bin/plugin", "pid", 4242 + i, "ok", true});
      },
      "snprintf",
      [&](int i) {
        char buf[256];
        const Time t = Now();
        const int n = std::snprintf(
            buf, sizeof buf, "%lld [INFO]  plugin: plugin process exited: path=%s pid=%d ok=%s\n",
            static_cast<long long>(t.UnixNanos), "/usr/bin/plugin", 4242 + i, "true");
        (void)sink->Write(std::string_view(buf, static_cast<std::size_t>(n)));
        benchmark::DoNotOptimize(buf);
      });
}
BENCHMARK(BM_EntryThreePairs)->Iterations(400);

// A dropped entry: below the level, with the same three pairs built at the call.
void BM_DroppedEntry(benchmark::State& state) {
  auto log = Logger(Level::Info);
  std::atomic<std::int32_t> level{3};
  PairedNs(
      state, "dropped",
      [&](int i) {
        log->Debug("plugin process exited",
                   {"path", "/usr/bin/plugin", "pid", 4242 + i, "ok", true});
      },
      "level_test",
      [&](int i) {
        if (level.load(std::memory_order_relaxed) <= 2) std::printf("%d", i);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_DroppedEntry)->Iterations(2000);

}  // namespace
