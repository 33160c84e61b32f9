// `ovpolicy validate` as a whole process: 100 generated policy files (300 resource policies over
// 50 resource types of one provider with two releases in a filesystem mirror). Warm: both
// releases' schemas in the schema cache. Cold: the plugin and schema caches emptied first, so
// both releases are installed from the mirror and started. Beside them `ovpolicy version`, the
// floor of any run of the program. One warm-up run, then ten of each, alternating so all three
// see the same machine load; medians of wall-clock and of CPU time (user and system, the
// program's and its children's), and the ratios of the medians. With VALIDATE_BENCH_KEEP set in
// the environment the workspace stays (its path goes to stderr), for profiling the program on it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/providerschema/digest.h"
#include "internal/providerschema/testhelper/zip_writer.h"
#include "platform/platform.h"
#include "spawn_wait.h"

namespace ps = ovpolicy::internal::providerschema;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100;
constexpr int kPolicies = 300;
constexpr int kTypes = 50;
constexpr int kRuns = 10;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string TypeName(int i) { return "example_type_" + std::to_string(i); }

// The schema.json of one release: 50 resource types of five attributes; the upper release adds
// one attribute to each.
std::string SchemaJson(bool upper) {
  std::string out = R"({"protocol": 6, "provider": {"attributes": [{"name": "region", "type": "string"}]}, "resources": {)";
  for (int t = 0; t < kTypes; ++t) {
    out += (t ? ", " : "") + std::string("\"") + TypeName(t) + R"(": {"attributes": [)";
    out += R"({"name": "name", "type": "string"}, {"name": "size", "type": "number"}, )";
    out += R"({"name": "tags", "type": ["map", "string"]}, {"name": "enabled", "type": "bool"}, )";
    out += R"({"name": "zones", "type": ["list", "string"]})";
    if (upper) out += R"(, {"name": "added", "type": "string"})";
    out += "]}";
  }
  return out + "}}";
}

// The workspace: policies, the mirror with releases 1.0.0 and 2.0.0, the CLI configuration.
std::string MakeWorkspace() {
  std::string dir = "/tmp/validate_bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  fs::create_directories(dir + "/policies");
  fs::create_directories(dir + "/home");
  fs::create_directories(dir + "/tmp");
  for (int f = 0; f < kFiles; ++f) {
    std::ofstream out(dir + "/policies/p" + std::to_string(1000 + f) + ".policy.vyr");
    if (f == 0) {
      out << "policy {\n  required_providers {\n"
          << "    example = { source = \"acme/example\", version = \">= 1.0.0, < 3.0.0\" }\n  }\n}\n";
    }
    for (int p = f * kPolicies / kFiles; p < (f + 1) * kPolicies / kFiles; ++p) {
      out << "resource_policy \"" << TypeName(p % kTypes) << "\" \"policy_" << p << "\" {\n"
          << "  filter = attrs.enabled\n"
          << "  enforce {\n"
          << "    condition = attrs.name != \"\" && attrs.size < 100 && core::length(attrs.zones) > 0\n"
          << "    error_message = \"resource ${attrs.name} breaks policy " << p << "\"\n"
          << "  }\n}\n";
    }
  }
  const std::string provider = ReadAll(EXAMPLE_PROVIDER);
  const std::string mirror = dir + "/mirror/registry.orvane.io/acme/example";
  fs::create_directories(mirror);
  for (const char* v : {"1.0.0", "2.0.0"}) {
    const std::string zip = ps::testing::ZipBytes(
        {{"orvane-provider-example", provider}, {"schema.json", SchemaJson(std::string(v) == "2.0.0"), 0100644}});
    std::ofstream(mirror + "/" + v + ".zip", std::ios::binary) << zip;
    std::ofstream(mirror + "/" + v + ".json") << "{\"archives\": {\"" << ovpolicy::platform::kPlatform
                                             << "\": {\"url\": \"" << v << ".zip\", \"hashes\": [\"zh:"
                                             << ps::Hex(ps::Sha256Of(zip)) << "\"]}}}";
  }
  std::ofstream(mirror + "/index.json") << R"({"versions": {"1.0.0": {}, "2.0.0": {}}})";
  std::ofstream(dir + "/orvane.rc") << "provider_installation {\n  filesystem_mirror {\n    path = \"" << dir
                                    << "/mirror\"\n  }\n}\n";
  return dir;
}

// What one run of the program took.
struct Took {
  double wallMs = -1;  // -1 when the program did not exit with 0
  double cpuMs = 0;
};

Took Run(const std::vector<std::string>& args, const std::string& dir) {
  const ovpolicy::bench::SpawnTimes t = ovpolicy::bench::SpawnAndWait(
      args, {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir + "/home", "TMPDIR=" + dir + "/tmp",
             "XDG_CACHE_HOME=" + dir + "/cache", "OV_CLI_CONFIG_FILE=" + dir + "/orvane.rc"});
  if (t.wallMs < 0 || !WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) return Took{};
  return Took{t.wallMs, t.cpuMs};
}

Took RunValidate(const std::string& dir) { return Run({OVPOLICY_BIN, "validate", "-policies=" + dir + "/policies"}, dir); }

// Medians of the runs, as counters `NAME_wall_ms` and `NAME_cpu_ms`; false when a run failed.
bool Report(benchmark::State& state, const std::string& name, const std::vector<Took>& runs, double& wall, double& cpu) {
  std::vector<double> w, c;
  for (const Took& t : runs) {
    if (t.wallMs < 0) return false;
    w.push_back(t.wallMs);
    c.push_back(t.cpuMs);
  }
  std::sort(w.begin(), w.end());
  std::sort(c.begin(), c.end());
  wall = w[w.size() / 2];
  cpu = c[c.size() / 2];
  state.counters[name + "_wall_ms"] = wall;
  state.counters[name + "_cpu_ms"] = cpu;
  return true;
}

// Removes the workspace, unless VALIDATE_BENCH_KEEP asks to keep it.
void RemoveWorkspace(const std::string& dir) {
  if (std::getenv("VALIDATE_BENCH_KEEP") != nullptr) {
    std::fprintf(stderr, "validate_bench: workspace kept in %s\n", dir.c_str());
    return;
  }
  fs::remove_all(dir);
}

void BM_ValidateWarmAndColdCache(benchmark::State& state) {
  const std::string dir = MakeWorkspace();
  if (RunValidate(dir).wallMs < 0) {  // the warm-up run fills both caches
    state.SkipWithError("the warm-up run of ovpolicy validate failed");
    RemoveWorkspace(dir);
    return;
  }
  for (auto _ : state) {
    std::vector<Took> warm, cold, version;
    for (int i = 0; i < kRuns; ++i) {
      warm.push_back(RunValidate(dir));
      fs::remove_all(dir + "/cache");
      cold.push_back(RunValidate(dir));
      version.push_back(Run({OVPOLICY_BIN, "version"}, dir));
    }
    double warmWall = 0, warmCpu = 0, coldWall = 0, coldCpu = 0, versionWall = 0, versionCpu = 0;
    if (!Report(state, "warm", warm, warmWall, warmCpu) || !Report(state, "cold", cold, coldWall, coldCpu) ||
        !Report(state, "version", version, versionWall, versionCpu)) {
      state.SkipWithError("a run of ovpolicy failed");
      break;
    }
    state.counters["cold_over_warm_wall"] = coldWall / warmWall;
    state.counters["warm_over_version_wall"] = warmWall / versionWall;
    state.counters["warm_over_version_cpu"] = warmCpu / versionCpu;
  }
  RemoveWorkspace(dir);
}

BENCHMARK(BM_ValidateWarmAndColdCache)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
