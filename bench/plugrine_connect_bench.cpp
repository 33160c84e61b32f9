// The plugin connection on ovtestplugin: NewClient to a first successful call (with the host's
// own CPU time beside the wall time), Kill of a cooperative plugin, and eight plugins started,
// called and killed side by side. Medians in milliseconds.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugrine/callers.h"
#include "plugrine/client.h"

namespace {

using namespace ovpolicy;
using Clock = std::chrono::steady_clock;

// Each client in these benchmarks is built from this one recipe, so the three differ in what they
// time and not in how the plugin is configured.
std::shared_ptr<plugrine::ClientConfig> Config() {
  auto c =
      plugrine::PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::NullLogger());
  c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
  c->Handshake.MagicCookieValue = "0123456789AB";
  return c;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User plus system time summed over all threads of this process, in milliseconds: 1 s and 500,000
// us give 1000 + 500 = 1500. RUSAGE_SELF leaves out child processes, so a plugin's own CPU time is
// not in it.
double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Takes a copy, so sorting leaves the caller's samples in order. No samples give 0; an even count
// gives the upper of the two middle values (index 2 of 4), while 21 samples give the true middle,
// index 10.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Starts, connects and pings one plugin; false when any step fails.
bool Connect(const std::shared_ptr<plugrine::Client>& c) {
  // Ping returns an optional error, so an empty result means success. The && keeps value() from
  // being read when GetClient failed.
  auto proto = c->GetClient();
  return proto.ok() && !proto.value()->Ping().has_value();
}

void BM_NewClientToFirstCall(benchmark::State& state) {
  std::vector<double> wall, cpu, start, connect, call;
  for (auto _ : state) {
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    auto c = plugrine::NewClient(Config());
    // Start is called by itself, ahead of GetClient, so that launching and connecting get separate
    // times.
    const bool started = c->Start().ok();
    const auto t1 = Clock::now();
    auto proto = c->GetClient();
    const auto t2 = Clock::now();
    const bool ok = started && proto.ok() && !proto.value()->Ping().has_value();
    const auto t3 = Clock::now();
    // The three phases add up to this value within one iteration, but their medians need not add
    // up to the median of the whole.
    wall.push_back(Ms(t3 - t0));
    start.push_back(Ms(t1 - t0));
    connect.push_back(Ms(t2 - t1));
    call.push_back(Ms(t3 - t2));
    cpu.push_back(CpuMs() - cpu0);
    state.PauseTiming();
    c->Kill();
    state.ResumeTiming();
    if (!ok) state.SkipWithError("connection failed");
  }
  state.counters["median_ms"] = Median(wall);
  state.counters["host_cpu_ms"] = Median(cpu);
  state.counters["start_ms"] = Median(start);
  state.counters["connect_ms"] = Median(connect);
  state.counters["first_call_ms"] = Median(call);
}
BENCHMARK(BM_NewClientToFirstCall)->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_KillCooperative(benchmark::State& state) {
  std::vector<double> took;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = plugrine::NewClient(Config());
    if (!Connect(c)) state.SkipWithError("connection failed");
    state.ResumeTiming();
    const auto t0 = Clock::now();
    c->Kill();
    took.push_back(Ms(Clock::now() - t0));
    // Checked after the sample is taken: a forced kill would time a different path from the
    // cooperative one measured here.
    if (c->ProcessKilled()) state.SkipWithError("the plugin was killed by force");
  }
  state.counters["median_ms"] = Median(took);
}
BENCHMARK(BM_KillCooperative)->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_EightSideBySide(benchmark::State& state) {
  constexpr int kPlugins = 8;
  // Per phase, the time from the common start until the slowest of the eight has finished it.
  std::vector<double> took, started, connected, called;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    // Sized before the threads use it, and each thread writes only its own row, so no lock is
    // needed; the rows are read after the joins.
    std::vector<std::array<double, 3>> marks(kPlugins);
    for (int i = 0; i < kPlugins; ++i) {
      // The index is captured by value because the loop goes on changing it; the rest is by
      // reference and outlives the threads, which are joined in the same iteration.
      threads.emplace_back([&, i] {
        auto c = plugrine::NewClient(Config());
        const bool ok = c->Start().ok();
        marks[i][0] = Ms(Clock::now() - t0);
        auto proto = c->GetClient();
        marks[i][1] = Ms(Clock::now() - t0);
        if (!ok || !proto.ok()) {
          std::fprintf(stderr, "%s\n",
                       proto.ok() ? "start failed" : proto.error().Message().c_str());
          ++failed;
        } else if (auto err = proto.value()->Ping()) {
          std::fprintf(stderr, "%s\n", err->Message().c_str());
          ++failed;
        }
        // Reached on the failure paths too, so each row is complete.
        marks[i][2] = Ms(Clock::now() - t0);
        c->Kill();
      });
    }
    for (auto& t : threads) t.join();
    // Includes the kills, which run inside the threads before the joins.
    took.push_back(Ms(Clock::now() - t0));
    // Marks count from the common start, not from the previous phase: connect marks of 5, 9 and 7
    // ms give 9.
    auto slowest = [&](int phase) {
      double m = 0;
      for (const auto& mark : marks) m = std::max(m, mark[phase]);
      return m;
    };
    started.push_back(slowest(0));
    connected.push_back(slowest(1));
    called.push_back(slowest(2));
    if (failed > 0) state.SkipWithError("a connection failed");
  }
  state.counters["median_ms"] = Median(took);
  state.counters["all_started_ms"] = Median(started);
  state.counters["all_connected_ms"] = Median(connected);
  state.counters["all_called_ms"] = Median(called);
}
// Real time, because the work happens in other threads and processes while the benchmark thread
// mostly waits in join.
BENCHMARK(BM_EightSideBySide)->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
