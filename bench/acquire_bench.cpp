// Schema acquisition. Warm: the lowest and highest release of a filesystem mirror's listing,
// each a 300-type schema read from its cache file, with no install or start. Cold: a pinned
// release already in the plugin cache with an empty schema cache, against starting and
// killing the same executable through the plugin host, alternating, medians of 20 each.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "digest/sha256.h"
#include "internal/archive/testhelper/zip_writer.h"
#include "internal/providerschema/fetch_schema.h"
#include "platform/platform.h"
#include "plugrine/client.h"
#include "strings/hex.h"
#include "vyrlog/logger.h"

#include "internal/providerschema/acquirer.h"
#include "internal/schemacache/schema_cache.h"

namespace ps = ovpolicy::internal::providerschema;
namespace cliconfig = ovpolicy::internal::cliconfig;
namespace registry = ovpolicy::internal::registry;
namespace schemacache = ovpolicy::internal::schemacache;
namespace schemaconvert = ovpolicy::internal::schemaconvert;
using ovpolicy::value::Attribute;
using ovpolicy::value::ValueType;

namespace {

// Each call yields a fresh directory, because mkdtemp replaces the six X characters in place with
// a unique suffix. That is why the template is a writable local string and why the same string is
// returned. The caller must remove the directory.
std::string MakeDir() {
  std::string tmpl = "/tmp/acquire_bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// 300 resource types of a dozen attributes each, some nested.
schemaconvert::SharedSchema LargeSchema() {
  auto s = std::make_shared<schemaconvert::ProviderSchema>();
  for (int i = 0; i < 300; ++i) {
    std::vector<Attribute> attrs;
    // Ten string attributes here, plus tags and rule below, make twelve per type; rule nests a set
    // inside an object inside a list.
    for (int a = 0; a < 10; ++a)
      attrs.push_back({"attr_" + std::to_string(a), ValueType::String()});
    attrs.push_back({"tags", ValueType::Map(ValueType::String())});
    attrs.push_back({"rule", ValueType::List(ValueType::Object(
                                 {{"port", ValueType::Number()},
                                  {"cidrs", ValueType::Set(ValueType::String())}}))});
    // The vector is declared inside the loop, so moving it out here leaves nothing behind for the
    // next type.
    s->Resources["example_type_" + std::to_string(i)] = ValueType::Object(std::move(attrs));
  }
  return s;
}

// Times range acquisition when both releases it needs are already in the schema cache. The index,
// the cache files and the acquirer are made before the loop and so are not timed.
void BM_WarmAcquisitionTwoReleases(benchmark::State& state) {
  const std::string dir = MakeDir();
  auto cfg = std::make_shared<cliconfig::CLIConfig>();
  cliconfig::Mirror m;
  m.Location = dir + "/mirror";
  cfg->Mirrors.push_back(m);
  std::filesystem::create_directories(m.Location + "/example.test/acme/w");
  // The temporary stream closes at the end of the statement, so the index is complete on disk
  // before the acquirer can read it.
  std::ofstream(m.Location + "/example.test/acme/w/index.json")
      << R"({"versions":{"1.0.0":{},"1.5.0":{},"2.0.0":{}}})";
  // The fetch callback aborts the process, so a cache miss ends the run instead of being timed as
  // a slow hit. The return after it only gives the lambda its result type.
  ps::Acquirer acq = ps::NewAcquirer(dir + "/plugins", cfg, [](const auto&, const std::string&) {
    std::abort();  // a warm cache starts nothing
    return ovpolicy::errors::Result<schemaconvert::SharedSchema>(ovpolicy::errors::Error(""));
  });
  acq.SchemaCacheDir = dir + "/schemas";
  const schemaconvert::SharedSchema schema = LargeSchema();
  // Only the lowest and highest of the three listed releases get a cache file. Asking for 1.5.0
  // would miss and reach the aborting callback.
  for (const char* v : {"1.0.0", "2.0.0"}) {
    // The path comes from the acquirer, so the file lies where it will look. A true result means
    // the write failed.
    if (schemacache::WriteCachedProviderSchema(acq.SchemaCachePath("example.test", "acme", "w", v),
                                               schema))
      std::abort();
  }
  for (auto _ : state) {
    auto got = acq.SchemasForRange({}, "example.test/acme/w", "");
    // An empty constraint admits all three releases, yet two schemas are expected: 1.0.0 and
    // 2.0.0.
    if (!got.ok() || got.value().size() != 2) std::abort();
    benchmark::DoNotOptimize(got);
  }
  std::filesystem::remove_all(dir);
}

// Binary mode keeps an executable's bytes unchanged. A file that can't be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Takes a copy, so sorting leaves the caller's samples in order. The vector must not be empty.
// With an even count it picks the upper middle value: for 20 samples, index 10, the eleventh
// smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ColdPinnedAcquisitionVsStartAndKill(benchmark::State& state) {
  const std::string dir = MakeDir();
  const std::string mirror = dir + "/mirror/example.test/acme/w";
  std::filesystem::create_directories(mirror);
  // The archive stays in memory so that the bytes written to p.zip are the very ones hashed for
  // the release's JSON file.
  const std::string zip = ovpolicy::internal::archive::testing::ZipBytes(
      {{"orvane-provider-example", ReadAll(EXAMPLE_PROVIDER)},
       {"schema.json",
        R"({"protocol": 6, "resources": {"example_thing": {"attributes": [{"name": "id", "type": "string"}]}}})"}});
  std::ofstream(mirror + "/p.zip", std::ios::binary) << zip;
  std::ofstream(mirror + "/index.json") << R"({"versions":{"1.0.0":{}}})";
  // The archive entry is keyed by the platform this binary was built for, and its hash is "zh:"
  // followed by the hex SHA-256 of the zip.
  std::ofstream(mirror + "/1.0.0.json")
      << "{\"archives\":{\"" << ovpolicy::platform::kPlatform
      << "\":{\"url\":\"p.zip\",\"hashes\":[\"zh:"
      << ovpolicy::strings::HexEncode(ovpolicy::digest::Sha256Of(zip)) << "\"]}}}";
  auto cfg = std::make_shared<cliconfig::CLIConfig>();
  cliconfig::Mirror m;
  m.Location = dir + "/mirror";
  cfg->Mirrors.push_back(m);
  ps::Acquirer acq = ps::NewAcquirer(
      dir + "/plugins", cfg, [](const ovpolicy::trace::Context& ctx, const std::string& exe) {
        return ps::FetchSchema(ctx, exe);
      });
  acq.SchemaCacheDir = dir + "/schemas";
  // Done before any timing, so the rounds below find the release installed and pay for no
  // unpacking.
  auto first = acq.SchemasForRange({}, "example.test/acme/w", "1.0.0");  // installs the release
  if (!first.ok()) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  // Points at the installed copy, under the name given to it in the zip, so both halves of a round
  // run the same executable.
  const std::string exe =
      registry::ReleaseDir(dir + "/plugins", "example.test", "acme", "w", "1.0.0") +
      "/orvane-provider-example";
  for (auto _ : state) {
    std::vector<double> acquire, startKill;
    for (int i = 0; i < 20; ++i) {
      // Emptying the schema cache forces a new fetch in each round, while the plugin directory
      // keeps the release. It comes before t0, so the deletion is not timed.
      std::filesystem::remove_all(acq.SchemaCacheDir);
      auto t0 = std::chrono::steady_clock::now();
      auto got = acq.SchemasForRange({}, "example.test/acme/w", "1.0.0");
      // t1 ends the acquisition and starts the start-and-kill half. Alternating the two within a
      // round spreads any drift in machine load over both.
      auto t1 = std::chrono::steady_clock::now();
      if (!got.ok()) std::abort();
      auto client = ovpolicy::plugrine::NewClient(
          ps::ProviderClientConfig(exe, ovpolicy::vyrlog::NullLogger(), {}));
      if (!client->GetClient().ok()) std::abort();
      client->Kill();
      // Read after Kill returns, so ending the process counts as part of this half.
      auto t2 = std::chrono::steady_clock::now();
      acquire.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      startKill.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    state.counters["acquire_median_ms"] = Median(acquire);
    state.counters["start_kill_median_ms"] = Median(startKill);
    // This is a difference of medians, not a median of per-round differences: 120 ms against 100
    // ms gives 20. Noise can make it negative.
    state.counters["extra_ms"] = Median(acquire) - Median(startKill);
  }
  std::filesystem::remove_all(dir);
}

// One cache file of the 300-type schema read on this thread.
void BM_ReadCachedSchema300(benchmark::State& state) {
  const std::string dir = MakeDir();
  const std::string path = dir + "/x.json";
  if (schemacache::WriteCachedProviderSchema(path, LargeSchema())) std::abort();
  for (auto _ : state) {
    // Reads one file with no acquirer involved, which gives a unit cost to set beside the warm
    // benchmark's two releases.
    auto got = schemacache::ReadCachedProviderSchema(path);
    if (!got.ok()) std::abort();
    benchmark::DoNotOptimize(got);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ReadCachedSchema300)->Unit(benchmark::kMillisecond);
// One iteration already holds 20 rounds. The library's own time covers all of them together, so
// the counters carry the result.
BENCHMARK(BM_ColdPinnedAcquisitionVsStartAndKill)->Iterations(1)->Unit(benchmark::kMillisecond);
// Runs five times and prints only the aggregates, such as mean and median, not the single runs.
BENCHMARK(BM_WarmAcquisitionTwoReleases)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
