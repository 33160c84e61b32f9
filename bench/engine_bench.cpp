// The engine: `New` over 100 files of ten policy sets (1,000 resource policies with a filter and
// one enforce block each, 100 inputs and 100 set-level locals) beside the syntax parse of the
// same files; one evaluation selecting all 1,000 policies beside one selecting one policy; and
// eight threads evaluating side by side beside one; and one test case's evaluation of a set of
// three policies with set-level and own locals, a filter and function calls (the shape of the
// shared timing workload), with the heap blocks one such evaluation allocates; and the copy of
// the graph that evaluation walks, made afresh beside lent by the engine's cache. Counters are
// medians of wall-clock milliseconds (the walk runs on
// threads of its own) or, for the graph copies, thread CPU milliseconds, measured in the same
// run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired.h"
#include "peak_heap.h"
#include "policy/engine.h"
#include "policy/engine_testing.h"
#include "policy/subgraph_cache.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace fw = ovpolicy::policy::runtime::framework;
namespace value = ovpolicy::value;
using ovpolicy::bench::PairedMedians;
using ovpolicy::policy::Engine;

constexpr int kFiles = 100;
constexpr int kPoliciesPerFile = 10;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string FileText(int f) {
  const std::string n = std::to_string(f);
  std::string s = "input \"in" + n + "\" {\n  type = string\n  default = \"eu\"\n}\n";
  s += "locals {\n  l" + n + " = input.in" + n + "\n}\n";
  for (int p = 0; p < kPoliciesPerFile; ++p) {
    s += "resource_policy \"bucket\" \"p" + n + "_" + std::to_string(p) + "\" {\n";
    s += "  filter = attrs.region == local.l" + n + "\n";
    s += "  enforce {\n    condition = attrs.size < 10\n    error_message = \"too big\"\n  }\n}\n";
  }
  return s;
}

fw::FileMap ParseFiles(int count, std::string (*text)(int)) {
  fw::FileMap files;
  for (int f = 0; f < count; ++f) {
    const std::string dir = "policies/set" + std::to_string(f % 10);
    const std::string path = dir + "/f" + std::to_string(f) + ".policy.vyr";
    auto parsed = ovpolicy::vyr::vyrsyntax::ParseConfig(text(f), path, ovpolicy::vyr::kInitialPos);
    fw::File file;
    file.Path = path;
    file.Name = path.substr(path.rfind('/') + 1);
    file.Content = parsed.File;
    file.PolicySetDirPath = dir;
    files.emplace(std::move(file), parsed.File);
  }
  return files;
}

std::string OnePolicy(int) {
  return "resource_policy \"bucket\" \"one\" {\n  filter = attrs.region == \"eu\"\n"
         "  enforce {\n    condition = attrs.size < 10\n    error_message = \"too big\"\n  }\n}\n";
}

std::shared_ptr<const Engine> Build(const fw::FileMap& files, benchmark::State& state) {
  auto res = ovpolicy::policy::New(ovpolicy::trace::Context(), files);
  if (res.Diags.HasErrors()) state.SkipWithError(res.Diags.Error().c_str());
  return res.Engine;
}

const value::TypedValue& Attrs() {
  static const value::TypedValue v =
      value::ObjectVal({{"region", value::StringVal("eu")}, {"size", value::NumberIntVal(3)}})
          .value();
  return v;
}

std::size_t Evaluate(const Engine& engine) {
  return engine
      .EvaluatePoliciesFor(ovpolicy::trace::Context(), "bucket", Attrs(), value::TypedValue(),
                           value::EmptyObjectVal(), {})
      .size();
}

void BM_NewBesideSyntaxParse(benchmark::State& state) {
  const fw::FileMap files = ParseFiles(kFiles, FileText);
  PairedMedians(
      state, "new",
      [&] {
        const double start = WallSeconds();
        auto engine = Build(files, state);
        benchmark::DoNotOptimize(engine);
        return WallSeconds() - start;
      },
      "syntax_parse",
      [&] {
        const double start = WallSeconds();
        fw::FileMap parsed = ParseFiles(kFiles, FileText);
        benchmark::DoNotOptimize(parsed);
        return WallSeconds() - start;
      });
}
BENCHMARK(BM_NewBesideSyntaxParse)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Evaluate1000BesideOne(benchmark::State& state) {
  auto many = Build(ParseFiles(kFiles, FileText), state);
  auto one = Build(ParseFiles(1, OnePolicy), state);
  if (Evaluate(*many) != 1000 || Evaluate(*one) != 1) state.SkipWithError("wrong selection");
  PairedMedians(
      state, "evaluate_1000",
      [&] {
        const double start = WallSeconds();
        benchmark::DoNotOptimize(Evaluate(*many));
        return WallSeconds() - start;
      },
      "evaluate_1",
      [&] {
        const double start = WallSeconds();
        benchmark::DoNotOptimize(Evaluate(*one));
        return WallSeconds() - start;
      });
}
BENCHMARK(BM_Evaluate1000BesideOne)->Unit(benchmark::kMillisecond)->Iterations(25);

// One thread running kRuns one-policy evaluations, beside eight threads running kRuns each.
void BM_EightThreadsBesideOne(benchmark::State& state) {
  constexpr int kRuns = 200;
  auto one = Build(ParseFiles(1, OnePolicy), state);
  auto run = [&] {
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(Evaluate(*one));
  };
  PairedMedians(
      state, "one_thread",
      [&] {
        const double start = WallSeconds();
        run();
        return WallSeconds() - start;
      },
      "eight_threads",
      [&] {
        const double start = WallSeconds();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) threads.emplace_back(run);
        for (auto& th : threads) th.join();
        return WallSeconds() - start;
      });
  // Eight times the work in the second: throughput ratio = 8 * (one-thread time / eight-thread
  // time).
  state.counters["throughput_ratio"] = 8 * state.counters["ratio"];
}
BENCHMARK(BM_EightThreadsBesideOne)->Unit(benchmark::kMillisecond)->Iterations(9);

// One set-level locals block and three policies: the shape of the shared timing workload.
std::string CasePolicies(int) {
  return R"(locals {
  min_len_0 = 1
  prefixes_0 = ["bucket-", "logs-", "data-"]
}
resource_policy "bucket" "versioned_0" {
  enforce {
    condition     = attrs.versioning == true
    error_message = "bucket ${attrs.name} must enable versioning"
  }
}
resource_policy "bucket" "named_0" {
  locals {
    n = attrs.name == null ? "" : attrs.name
  }
  enforce {
    condition     = core::length(core::split("-", local.n)) >= local.min_len_0
    error_message = "bucket names need at least ${local.min_len_0} parts, not ${core::length(core::split("-", local.n))}"
  }
}
resource_policy "bucket" "prefix_0" {
  filter = attrs.name != null
  enforce {
    condition     = core::anytrue([for p in local.prefixes_0 : core::startswith(attrs.name, p)])
    error_message = "bucket ${attrs.name} must start with one of ${core::join(", ", local.prefixes_0)}"
  }
}
)";
}

// One test case's evaluation of the three policies: what `test` pays per case in the engine.
void BM_EvaluateCaseThreePolicies(benchmark::State& state) {
  auto engine = Build(ParseFiles(1, CasePolicies), state);
  const value::TypedValue attrs =
      value::ObjectVal({{"name", value::StringVal("bucket-7")}, {"versioning", value::True()}})
          .value();
  auto evaluate = [&] {
    return engine->EvaluatePoliciesFor(ovpolicy::trace::Context(), "bucket", attrs,
                                       value::TypedValue(), value::EmptyObjectVal(), {});
  };
  if (evaluate().size() != 3) state.SkipWithError("wrong selection");
  // Warm (the engine's caches, the threads' own), then one evaluation counted on its own.
  for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(evaluate());
  const ovpolicy::bench::HeapUse use =
      ovpolicy::bench::MeasureHeap([&] { benchmark::DoNotOptimize(evaluate()); });
  for (auto _ : state) benchmark::DoNotOptimize(evaluate());
  state.counters["allocations"] = static_cast<double>(use.Allocations);
}
BENCHMARK(BM_EvaluateCaseThreePolicies)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What an evaluation of the three policies pays for its graph: a fresh copy of the engine's
// graph, made and freed, beside a copy lent by the engine's cache and given back. Thread CPU
// milliseconds per 1,000, medians of the same run.
void BM_SubgraphCopyBesideKept(benchmark::State& state) {
  auto engine = Build(ParseFiles(1, CasePolicies), state);
  const ovpolicy::policy::runtime::EvalGraph* graph =
      ovpolicy::policy::testing::EngineGraph(*engine);
  if (graph == nullptr) {
    state.SkipWithError("no graph");
    return;
  }
  const std::vector<std::string> keys = graph->Keys();
  ovpolicy::policy::SubgraphCache cache;
  constexpr int kRounds = 1000;
  PairedMedians(
      state, "copy",
      [&] {
        const double start = ovpolicy::bench::ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
          auto copy = graph->Subgraph(keys);
          benchmark::DoNotOptimize(copy);
        }
        return ovpolicy::bench::ThreadCpuSeconds() - start;
      },
      "kept",
      [&] {
        const double start = ovpolicy::bench::ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
          auto lease = cache.Take(*graph, keys);
          benchmark::DoNotOptimize(lease);
        }
        return ovpolicy::bench::ThreadCpuSeconds() - start;
      });
}
BENCHMARK(BM_SubgraphCopyBesideKept)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
