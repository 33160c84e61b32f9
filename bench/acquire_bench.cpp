// Schema acquisition from a warm schema cache: the lowest and highest release of a filesystem
// mirror's listing, each a 300-type schema read from its cache file, with no install or start.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/providerschema/acquirer.h"
#include "internal/providerschema/schema_cache.h"

namespace ps = ovpolicy::internal::providerschema;
using ovpolicy::value::Attribute;
using ovpolicy::value::ValueType;

namespace {

std::string MakeDir() {
  std::string tmpl = "/tmp/acquire_bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// 300 resource types of a dozen attributes each, some nested.
ps::SharedSchema LargeSchema() {
  auto s = std::make_shared<ps::ProviderSchema>();
  for (int i = 0; i < 300; ++i) {
    std::vector<Attribute> attrs;
    for (int a = 0; a < 10; ++a) attrs.push_back({"attr_" + std::to_string(a), ValueType::String()});
    attrs.push_back({"tags", ValueType::Map(ValueType::String())});
    attrs.push_back({"rule", ValueType::List(ValueType::Object({{"port", ValueType::Number()},
                                                                {"cidrs", ValueType::Set(ValueType::String())}}))});
    s->Resources["example_type_" + std::to_string(i)] = ValueType::Object(std::move(attrs));
  }
  return s;
}

void BM_WarmAcquisitionTwoReleases(benchmark::State& state) {
  const std::string dir = MakeDir();
  auto cfg = std::make_shared<ps::CLIConfig>();
  ps::Mirror m;
  m.Location = dir + "/mirror";
  cfg->Mirrors.push_back(m);
  std::filesystem::create_directories(m.Location + "/example.test/acme/w");
  std::ofstream(m.Location + "/example.test/acme/w/index.json") << R"({"versions":{"1.0.0":{},"1.5.0":{},"2.0.0":{}}})";
  ps::Acquirer acq = ps::NewAcquirer(dir + "/plugins", cfg, [](const auto&, const std::string&) {
    std::abort();  // a warm cache starts nothing
    return ovpolicy::errors::Result<ps::SharedSchema>(ovpolicy::errors::Error(""));
  });
  acq.SchemaCacheDir = dir + "/schemas";
  const ps::SharedSchema schema = LargeSchema();
  for (const char* v : {"1.0.0", "2.0.0"}) {
    if (ps::writeCachedProviderSchema(acq.schemaCachePath("example.test", "acme", "w", v), schema)) std::abort();
  }
  for (auto _ : state) {
    auto got = acq.SchemasForRange({}, "example.test/acme/w", "");
    if (!got.ok() || got.value().size() != 2) std::abort();
    benchmark::DoNotOptimize(got);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_WarmAcquisitionTwoReleases)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
