// Policy plugin calls against the test plugin process: one `echo` call on one client, the same
// calls from eight threads on one client (compare the rates), and starting a plugin with its
// setup and function listing.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "policy/plugins/connect.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins {
namespace {

constexpr const char* kScenario =
    R"({"functions": {"echo": {"parameters": [{"name": "a", "type": "string"}],
                               "return_type": "string"}}})";

// Points the test plugin at the echo scenario once for the whole program.
const bool kScenarioSet = [] {
  char path[] = "/tmp/policy_plugin_bench.XXXXXX";
  int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  std::ofstream(path) << kScenario;
  ::setenv("OVPOLICY_TESTPLUGIN_SCENARIO", path, 1);
  return true;
}();

// One running plugin shared by the call benchmarks.
const StoppablePluginPtr& Shared() {
  static StoppablePluginPtr plugin = [] {
    SetupResult r = Setup(trace::Context(), "bench", OVPOLICY_TESTPLUGIN);
    return r.Plugin;
  }();
  return plugin;
}

void BM_EchoCall(benchmark::State& state) {
  const StoppablePluginPtr& p = Shared();
  if (!p) {
    state.SkipWithError("the test plugin did not start");
    return;
  }
  std::vector<value::ValueType> params = {value::ValueType::String()};
  std::vector<value::TypedValue> args = {value::StringVal("hello, plugin")};
  for (auto _ : state) {
    auto r = p->ExecuteFunction(trace::Context(), "echo", value::ValueType::String(), params,
                                std::nullopt, args);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EchoCall)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(8);

void BM_SetupAndList(benchmark::State& state) {
  for (auto _ : state) {
    SetupResult r = Setup(trace::Context(), "bench", OVPOLICY_TESTPLUGIN);
    if (!r.Plugin) {
      state.SkipWithError("the test plugin did not start");
      break;
    }
    benchmark::DoNotOptimize(r.Plugin->ListFunctions(trace::Context()));
    state.PauseTiming();
    r.Plugin->Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupAndList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace ovpolicy::policy::plugins
