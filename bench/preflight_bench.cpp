// Preflight of one policy test file with 1,000 resources, each with a list of 5 objects, against
// a provider with a lower and an upper version, side by side with a single version. Budget:
// 100 ms for the two versions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "validate/resolved_schemas.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

#include "paired.h"

namespace {

using namespace ovpolicy;

std::string TestFileSource(int resources) {
  std::string src;
  for (int i = 0; i < resources; ++i) {
    std::string name = "r";
    name += std::to_string(i);
    src += "resource \"example_thing\" \"" + name + "\" {\n  attrs = {\n    name = \"" + name +
           "\"\n    n = " + std::to_string(i) + "\n    rules = [\n";
    for (int j = 0; j < 5; ++j) {
      src += "      { port = " + std::to_string(8000 + j) + ", proto = \"tcp\" },\n";
    }
    src += "    ]\n  }\n}\n";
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

void BM_Preflight1000Resources(benchmark::State& state) {
  const std::string src = TestFileSource(1000);
  auto parsed = vyr::vyrsyntax::ParseConfig(src, "bench.policytest.vyr", vyr::kInitialPos);
  test::configs::TestFile file;
  if (parsed.Diags.HasErrors() ||
      vyr::vyrdecode::DecodeBody(parsed.File->Body, nullptr, file).HasErrors()) {
    state.SkipWithError("the generated test file does not decode");
    return;
  }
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

}  // namespace
