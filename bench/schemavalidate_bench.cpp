// Schema validation: `FindResourceType` for one type with 100 policies against a 300-attribute
// schema, beside the trial evaluation alone (the cost of the sweep and the findings on top of
// it), and the sweep alone beside the trial; the sweep of 100 policies' expression sets beside
// sweeping each expression alone (thread CPU); and 100 resource types checked by eight threads
// beside one thread. Counters are medians of wall-clock milliseconds (evaluations walk on threads
// of their own), measured in one run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired.h"
#include "policy/engine.h"
#include "policy/schemavalidate/callbacks.h"
#include "policy/schemavalidate/find.h"
#include "policy/schemavalidate/meta_types.h"
#include "policy/schemavalidate/sweep.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace fw = ovpolicy::policy::runtime::framework;
namespace sv = ovpolicy::policy::schemavalidate;
namespace value = ovpolicy::value;
using ovpolicy::bench::PairedMedians;

constexpr int kAttributes = 300;

// The name of attribute `i`; built by appending (GCC 12 warns falsely on "a" + text).
std::string Attr(int i) {
  std::string name = "a";
  name += std::to_string(i);
  return name;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `count` policies for `type`, each reading four attributes (one of them misspelt) in its
// filter, a local and two enforce blocks.
std::string PolicyText(const std::string& type, int count) {
  std::string s;
  for (int p = 0; p < count; ++p) {
    const std::string a = Attr(p % kAttributes);
    const std::string b = Attr((p * 7 + 3) % kAttributes);
    s += "resource_policy \"" + type + "\" \"p" + std::to_string(p) + "\" {\n";
    s += "  locals {\n    v = attrs." + a + "\n  }\n";
    s += "  filter = attrs." + b + " != \"off\"\n";
    s += "  enforce {\n    condition = local.v == \"x\" && attrs[\"" + b + "\"] != \"\"\n  }\n";
    s += "  enforce {\n    condition = core::try(attrs.missing, true) && attrs.nmae" +
         std::to_string(p % 5) + " == \"y\"\n  }\n}\n";
  }
  return s;
}

// Adds the policy file `path` (under "p/") of `text` to `files`.
void AddFile(fw::FileMap& files, const std::string& path, const std::string& text) {
  auto parsed = ovpolicy::vyr::vyrsyntax::ParseConfig(text, path, ovpolicy::vyr::kInitialPos);
  fw::File file;
  file.Path = path;
  file.Name = path.substr(2);
  file.Content = parsed.File;
  file.PolicySetDirPath = "p";
  files.emplace(std::move(file), parsed.File);
}

// The engine of `files`, which must be valid.
std::shared_ptr<const ovpolicy::policy::Engine> EngineOf(const fw::FileMap& files) {
  auto res = ovpolicy::policy::New(ovpolicy::trace::Context(), files);
  if (res.Diags.HasErrors()) std::abort();
  return res.Engine;
}

std::shared_ptr<const ovpolicy::policy::Engine> Build(const std::vector<std::string>& types,
                                                      int perType) {
  fw::FileMap files;
  for (std::size_t i = 0; i < types.size(); ++i) {
    AddFile(files, "p/f" + std::to_string(i) + ".policy.vyr", PolicyText(types[i], perType));
  }
  return EngineOf(files);
}

std::shared_ptr<const sv::SchemaSet> Schemas(const std::vector<std::string>& types) {
  std::vector<value::Attribute> attrs;
  for (int a = 0; a < kAttributes; ++a) attrs.push_back({Attr(a), value::ValueType::String()});
  sv::ProviderSchema p;
  p.Type = "prov";
  p.Config = value::ValueType::EmptyObject();
  const value::ValueType t = value::ValueType::Object(attrs);
  for (const auto& name : types) p.Resources[name] = t;
  auto res = sv::NewSchemaSet({p});
  if (!res.Set) std::abort();
  return res.Set;
}

// The wall seconds of the trial evaluation alone, as `FindResourceType` runs it for "bucket".
double TrialSeconds(const ovpolicy::policy::Engine& engine, const sv::ProviderSchema& schema,
                    const value::TypedValue& attrs) {
  const double start = WallSeconds();
  ovpolicy::policy::EvaluateOpts opts;
  opts.EvaluateUnknownFilters = opts.EvaluateAllConditions = true;
  auto details = engine.EvaluatePoliciesFor(ovpolicy::trace::Context(), "bucket", attrs, attrs,
                                            value::UnknownVal(sv::ResourceMetaType()),
                                            sv::SchemaCallbacks(schema), opts);
  benchmark::DoNotOptimize(details);
  return WallSeconds() - start;
}

// The CPU seconds of every thread of the process: on a loaded machine the wall clock of a walk
// that hands work between threads mostly counts waits for a processor.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_FindResourceTypeBesideTrial(benchmark::State& state) {
  const std::vector<std::string> types{"bucket"};
  auto engine = Build(types, 100);
  auto set = Schemas(types);
  const auto& schema = *set->ResourceOwner("bucket");
  const auto attrs = value::UnknownVal(schema.Resources.at("bucket"));
  std::size_t findings = 0;
  std::vector<double> cpu;
  PairedMedians(
      state, "find",
      [&] {
        const double start = WallSeconds();
        const double cpuStart = ProcessCpuSeconds();
        auto diags = sv::FindResourceType(ovpolicy::trace::Context(), *engine, set.get(), "bucket");
        cpu.push_back(ProcessCpuSeconds() - cpuStart);
        findings = diags.size();
        return WallSeconds() - start;
      },
      "trial", [&] { return TrialSeconds(*engine, schema, attrs); });
  state.counters["findings"] = static_cast<double>(findings);
  std::sort(cpu.begin(), cpu.end());
  state.counters["find_cpu_ms"] = cpu.empty() ? 0.0 : cpu[cpu.size() / 2] * 1e3;
}
BENCHMARK(BM_FindResourceTypeBesideTrial)->Unit(benchmark::kMillisecond)->Iterations(30);

// The sweep alone (what the finder adds to the engine's evaluation) beside the trial.
void BM_SweepBesideTrial(benchmark::State& state) {
  const std::vector<std::string> types{"bucket"};
  auto engine = Build(types, 100);
  auto set = Schemas(types);
  const auto& schema = *set->ResourceOwner("bucket");
  const auto attrs = value::UnknownVal(schema.Resources.at("bucket"));
  PairedMedians(
      state, "sweep",
      [&] {
        const double start = WallSeconds();
        auto diags =
            sv::SweepPolicyExpressions(*engine, ovpolicy::policy::types::PolicyType::ResourcePolicy,
                                       "bucket", attrs, attrs, "bucket");
        benchmark::DoNotOptimize(diags);
        return WallSeconds() - start;
      },
      "trial", [&] { return TrialSeconds(*engine, schema, attrs); });
}
BENCHMARK(BM_SweepBesideTrial)->Unit(benchmark::kMillisecond)->Iterations(30);

// `count` policies for "bucket" as policy sets are usually written: the same few attributes
// read in every policy, some expressions reading them only through a local.
std::string CommonPolicyText(int count) {
  std::string s;
  for (int p = 0; p < count; ++p) {
    s += "resource_policy \"bucket\" \"c" + std::to_string(p) + "\" {\n";
    s += "  locals {\n    n = attrs.a1 == null ? \"\" : attrs.a1\n  }\n";
    s += "  filter = attrs.a1 != null\n";
    s += "  enforce {\n    condition = core::length(local.n) > " + std::to_string(p % 7) + "\n";
    s += "    error_message = \"name ${local.n} is short\"\n  }\n";
    s += "  enforce {\n    condition = attrs.a2 == \"on\" && attrs.nmae == \"\"\n";
    s += "    error_message = \"${attrs.a1} must be on\"\n  }\n}\n";
  }
  return s;
}

// The sweep of the expression sets (which leaves out expressions that read no schema root and
// resolves a clean reference once per sweep) beside sweeping each of their expressions alone.
void BM_SweepSetsBesideExpressionsAlone(benchmark::State& state) {
  fw::FileMap files;
  AddFile(files, "p/c.policy.vyr", CommonPolicyText(100));
  const auto engine = EngineOf(files);
  const std::vector<std::string> types{"bucket"};
  auto set = Schemas(types);
  const auto attrs = value::UnknownVal(set->ResourceOwner("bucket")->Resources.at("bucket"));
  const auto sets =
      engine->PolicyExpressionsFor(ovpolicy::policy::types::PolicyType::ResourcePolicy, "bucket");
  std::size_t together = 0;
  std::size_t alone = 0;
  PairedMedians(
      state, "sets",
      [&] {
        const double start = ovpolicy::bench::ThreadCpuSeconds();
        auto diags = sv::SweepExpressionSets(sets, attrs, attrs, "bucket");
        together = diags.size();
        return ovpolicy::bench::ThreadCpuSeconds() - start;
      },
      "alone",
      [&] {
        const double start = ovpolicy::bench::ThreadCpuSeconds();
        std::size_t n = 0;
        for (const auto& s : sets) {
          for (const auto& e : s.Expressions) n += sv::SweepExpression(e, attrs, attrs).size();
        }
        alone = n;
        return ovpolicy::bench::ThreadCpuSeconds() - start;
      });
  state.counters["findings"] = static_cast<double>(together);
  if (together != alone) state.SkipWithError("the two sweeps found different numbers of findings");
}
BENCHMARK(BM_SweepSetsBesideExpressionsAlone)->Unit(benchmark::kMillisecond)->Iterations(30);

// Checks every type, taking the next one from a shared counter on `threads` threads.
double CheckAll(const ovpolicy::policy::Engine& engine, const sv::SchemaSet& set,
                const std::vector<std::string>& types, int threads) {
  const double start = WallSeconds();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      for (std::size_t k = next++; k < types.size(); k = next++) {
        auto diags = sv::FindResourceType(ovpolicy::trace::Context(), engine, &set, types[k]);
        benchmark::DoNotOptimize(diags);
      }
    });
  }
  for (auto& t : pool) t.join();
  return WallSeconds() - start;
}

void BM_HundredTypesEightThreadsBesideOne(benchmark::State& state) {
  std::vector<std::string> types;
  for (int i = 0; i < 100; ++i) types.push_back("type" + std::to_string(i));
  auto engine = Build(types, 5);
  auto set = Schemas(types);
  PairedMedians(
      state, "eight_threads", [&] { return CheckAll(*engine, *set, types, 8); }, "one_thread",
      [&] { return CheckAll(*engine, *set, types, 1); });
}
BENCHMARK(BM_HundredTypesEightThreadsBesideOne)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
