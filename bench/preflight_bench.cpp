// Preflight of one policy test file with 1,000 resources, each with a list of 5 objects, against
// a provider with a lower and an upper version, side by side with a single version. Budget:
// 100 ms for the two versions. Then 1,000 resources whose attributes fit the schema as written
// (a string and a number each), against one version.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "validate/resolved_schemas.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

#include "paired.h"

namespace {

using namespace ovpolicy;

// `resources` resources, each with a name, a number and, when `rules`, a list of 5 objects.
std::string TestFileSource(int resources, bool rules = true) {
  std::string src;
  for (int i = 0; i < resources; ++i) {
    std::string name = "r";
    name += std::to_string(i);
    src += "resource \"example_thing\" \"" + name + "\" {\n  attrs = {\n    name = \"" + name +
           "\"\n    n = " + std::to_string(i) + "\n";
    if (rules) {
      src += "    rules = [\n";
      for (int j = 0; j < 5; ++j) {
        src += "      { port = " + std::to_string(8000 + j) + ", proto = \"tcp\" },\n";
      }
      src += "    ]\n";
    }
    src += "  }\n}\n";
  }
  return src;
}

std::shared_ptr<const validate::ResolvedSchemas> Schemas(bool twoVersions) {
  using value::ValueType;
  auto rule = [](bool upper) {
    std::vector<value::Attribute> attrs = {{"port", ValueType::Number()},
                                           {"proto", ValueType::String()}};
    if (upper) attrs.push_back({"description", ValueType::String()});
    return ValueType::Object(attrs);
  };
  auto thing = [&](bool upper) {
    return ValueType::Object({{"name", ValueType::String()},
                              {"n", ValueType::Number()},
                              {"tags", ValueType::Set(ValueType::String())},
                              {"rules", ValueType::List(rule(upper))}});
  };
  std::vector<validate::ProviderContribution> contribs;
  validate::ProviderContribution lower;
  lower.Type = "example";
  lower.Version = "1.0.0";
  lower.Bound = twoVersions ? validate::Bound::Lower : validate::Bound::Unknown;
  lower.Resources["example_thing"] = thing(false);
  contribs.push_back(lower);
  if (twoVersions) {
    validate::ProviderContribution upper = lower;
    upper.Version = "2.0.0";
    upper.Bound = validate::Bound::Upper;
    upper.Resources["example_thing"] = thing(true);
    contribs.push_back(upper);
  }
  return validate::NewResolvedSchemas(contribs);
}

// A generated test file, parsed and decoded; the tree the decoded file refers to stays beside it.
struct DecodedTestFile {
  decltype(vyr::vyrsyntax::ParseConfig("", "", vyr::kInitialPos)) Parsed;
  test::configs::TestFile File;
};

// `src` as a test file, or null when it does not parse or decode.
std::unique_ptr<DecodedTestFile> DecodeTestFile(const std::string& src) {
  auto out = std::make_unique<DecodedTestFile>();
  out->Parsed = vyr::vyrsyntax::ParseConfig(src, "bench.policytest.vyr", vyr::kInitialPos);
  if (out->Parsed.Diags.HasErrors() ||
      vyr::vyrdecode::DecodeBody(out->Parsed.File->Body, nullptr, out->File).HasErrors()) {
    return nullptr;
  }
  return out;
}

void BM_Preflight1000Resources(benchmark::State& state) {
  const std::string src = TestFileSource(1000);
  const auto decoded = DecodeTestFile(src);
  if (decoded == nullptr) {
    state.SkipWithError("the generated test file does not decode");
    return;
  }
  const test::configs::TestFile& file = decoded->File;
  auto run = [&file](std::shared_ptr<const validate::ResolvedSchemas> schemas) {
    return [&file, schemas] {
      test::TestContext ctx;
      ctx.Schemas = schemas;
      const double start = bench::ThreadCpuSeconds();
      vyr::Diagnostics diags = ctx.PreflightTestFile(file);
      const double took = bench::ThreadCpuSeconds() - start;
      if (!diags.empty() || ctx.Prepared.size() != 1) std::abort();
      benchmark::DoNotOptimize(ctx.Prepared);
      return took;
    };
  };
  bench::PairedMedians(state, "two_versions", run(Schemas(true)), "one_version",
                       run(Schemas(false)));
}
BENCHMARK(BM_Preflight1000Resources)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Preflight1000FittingResources(benchmark::State& state) {
  const std::string src = TestFileSource(1000, false);
  const auto decoded = DecodeTestFile(src);
  if (decoded == nullptr) {
    state.SkipWithError("the generated test file does not decode");
    return;
  }
  const test::configs::TestFile& file = decoded->File;
  const auto schemas = Schemas(false);
  std::vector<double> times;
  for (auto _ : state) {
    test::TestContext ctx;
    ctx.Schemas = schemas;
    const double start = bench::ThreadCpuSeconds();
    vyr::Diagnostics diags = ctx.PreflightTestFile(file);
    times.push_back(bench::ThreadCpuSeconds() - start);
    if (!diags.empty() || ctx.Prepared.size() != 1) std::abort();
    benchmark::DoNotOptimize(ctx.Prepared);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2] * 1e3;
}
BENCHMARK(BM_Preflight1000FittingResources)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
