// `ovpolicy test` as a whole process on 1,000 resource cases: 10 policies, one provider with two
// releases whose schemas are cached. Timed side by side with `ovpolicy validate` on the same
// directory (the schema work alone), so the figure reads as a median and a ratio. A second
// benchmark puts all cases in one file, 1,000 and 4,000 of them run side by side: the ratio of
// their CPU times shows whether a case's cost grows with the size of its file (4 when it does
// not). A third runs 100 cases of one file against a policy that calls a policy plugin, beside the
// same policy without the plugin: every evaluation starts the plugin process and stops it, and
// the counters give the starts per case and the time per case of both runs. A fourth splits the
// CPU of the 4,000-case file into user and system time: the system time per case is what the
// walk's thread hand-offs and the output's writes cost.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "spawn_wait.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPolicies = 10;
constexpr int kFiles = 10;
constexpr int kCasesPerFile = 100;

struct Workspace {
  fs::path root;
  std::vector<std::string> env;
};

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

Workspace NewWorkspace() {
  char tmpl[] = "/tmp/ovpolicy-test-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  Workspace w{tmpl, {}};
  const fs::path& r = w.root;
  w.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + (r / "home").string(),
           "XDG_CACHE_HOME=" + (r / "cache").string(),
           "OV_PLUGIN_CACHE_DIR=" + (r / "plugins").string()};
  WriteFile(r / "home/.orvanerc",
            "provider_installation {\n  filesystem_mirror {\n    path = \"" +
                (r / "mirror").string() +
                "\"\n    include = [\"reg.test/*/*\"]\n  }\n  direct {\n    exclude = "
                "[\"*/*/*\"]\n  }\n}\n");
  WriteFile(r / "mirror/reg.test/demo/example/index.json",
            R"({"versions": {"1.0.0": {}, "2.0.0": {}}})");
  for (const char* v : {"1.0.0", "2.0.0"}) {
    WriteFile(
        r / "cache/ovpolicy/schema-cache/v1/reg.test/demo/example" / v /
            (std::string(ovpolicy::platform::kPlatform) + ".json"),
        R"({"provider":["object",{}],"resources":{"example_bucket":["object",{"name":"string","size":"number"}]},"data_sources":{}})");
  }
  return w;
}

constexpr const char* kRequiredProviders =
    "  required_providers {\n    example = {\n      source  = \"reg.test/demo/example\"\n"
    "      version = \">= 1.0.0, < 3.0.0\"\n    }\n  }\n";

// `files` test files of `casesPerFile` bucket cases each, against 10 policies that all allow
// (sizes stay below 1,000).
Workspace MakeWorkspace(int files, int casesPerFile) {
  Workspace w = NewWorkspace();
  const fs::path& r = w.root;
  std::string policy = std::string("policy {\n") + kRequiredProviders + "}\n";
  for (int i = 0; i < kPolicies; ++i) {
    policy += "resource_policy \"example_bucket\" \"p" + std::to_string(i) +
              "\" {\n  enforce {\n    condition = attrs.size < " + std::to_string(1000 + i) +
              " && attrs.name != \"\"\n  }\n}\n";
  }
  WriteFile(r / "policies/main.policy.vyr", policy);
  for (int f = 0; f < files; ++f) {
    std::string tests;
    for (int c = 0; c < casesPerFile; ++c) {
      tests += "resource \"example_bucket\" \"b" + std::to_string(c) +
               "\" {\n  attrs = { name = \"b" + std::to_string(c) +
               "\", size = " + std::to_string(c % 1000) + " }\n}\n";
    }
    WriteFile(r / "policies" / ("t" + std::to_string(f) + ".policytest.vyr"), tests);
  }
  return w;
}

// Wall-clock milliseconds of one run, or -1 when it did not exit with `want`.
double RunMillis(const Workspace& w, const char* command, int want) {
  const ovpolicy::bench::SpawnTimes t = ovpolicy::bench::SpawnAndWait(
      {OVPOLICY_BIN, command, "--policies=" + (w.root / "policies").string()}, w.env);
  if (t.wallMs < 0 || !WIFEXITED(t.status) || WEXITSTATUS(t.status) != want) return -1;
  return t.wallMs;
}

// CPU milliseconds (the children included) of one run, or -1 when it did not exit with `want`.
double RunCpuMillis(const Workspace& w, const char* command, int want) {
  const ovpolicy::bench::SpawnTimes t = ovpolicy::bench::SpawnAndWait(
      {OVPOLICY_BIN, command, "--policies=" + (w.root / "policies").string()}, w.env);
  if (t.wallMs < 0 || !WIFEXITED(t.status) || WEXITSTATUS(t.status) != want) return -1;
  return t.cpuMs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_TestCommandThousandCases(benchmark::State& state) {
  const Workspace w = MakeWorkspace(kFiles, kCasesPerFile);
  std::vector<double> tests, validates;
  for (auto _ : state) {
    const double t = RunMillis(w, "test", 0);
    const double v = RunMillis(w, "validate", 0);
    if (t < 0 || v < 0) {
      state.SkipWithError("ovpolicy did not exit with 0");
      break;
    }
    tests.push_back(t);
    validates.push_back(v);
  }
  const double mt = Median(tests), mv = Median(validates);
  state.counters["test_ms"] = mt;
  state.counters["validate_ms"] = mv;
  state.counters["ratio"] = mv > 0 ? mt / mv : 0;
  state.counters["cases"] = kFiles * kCasesPerFile;
  fs::remove_all(w.root);
}
BENCHMARK(BM_TestCommandThousandCases)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSmallFile = 1000;
constexpr int kLargeFile = 4000;

// One test file of 1,000 cases and one of 4,000, run alternately: the CPU medians of both, the
// ratio of the large to the small one and the CPU per case of each.
void BM_TestCommandOneFile(benchmark::State& state) {
  const Workspace small = MakeWorkspace(1, kSmallFile), large = MakeWorkspace(1, kLargeFile);
  std::vector<double> smalls, larges;
  for (auto _ : state) {
    const double s = RunCpuMillis(small, "test", 0);
    const double l = RunCpuMillis(large, "test", 0);
    if (s < 0 || l < 0) {
      state.SkipWithError("ovpolicy did not exit with 0");
      break;
    }
    smalls.push_back(s);
    larges.push_back(l);
  }
  const double ms = Median(smalls), ml = Median(larges);
  state.counters["cpu_ms_1000"] = ms;
  state.counters["cpu_ms_4000"] = ml;
  state.counters["ratio"] = ms > 0 ? ml / ms : 0;
  state.counters["cpu_ms_per_case_1000"] = ms / kSmallFile;
  state.counters["cpu_ms_per_case_4000"] = ml / kLargeFile;
  fs::remove_all(small.root);
  fs::remove_all(large.root);
}
BENCHMARK(BM_TestCommandOneFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 4,000-case file's user and system CPU medians, in total and per case.
void BM_TestCommandSystemTime(benchmark::State& state) {
  const Workspace w = MakeWorkspace(1, kLargeFile);
  std::vector<double> users, systems;
  for (auto _ : state) {
    const ovpolicy::bench::SpawnTimes t = ovpolicy::bench::SpawnAndWait(
        {OVPOLICY_BIN, "test", "--policies=" + (w.root / "policies").string()}, w.env);
    if (t.wallMs < 0 || !WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) {
      state.SkipWithError("ovpolicy did not exit with 0");
      break;
    }
    users.push_back(t.cpuMs - t.sysMs);
    systems.push_back(t.sysMs);
  }
  const double mu = Median(users), ms = Median(systems);
  state.counters["user_ms"] = mu;
  state.counters["sys_ms"] = ms;
  state.counters["sys_us_per_case"] = ms * 1000 / kLargeFile;
  state.counters["sys_share"] = mu + ms > 0 ? ms / (mu + ms) : 0;
  fs::remove_all(w.root);
}
BENCHMARK(BM_TestCommandSystemTime)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kPluginCases = 100;

// 100 cases in one test file against one policy; with `plugin`, the policy set declares the test
// policy plugin and the condition calls it. `pluginLog` counts the plugin's starts.
Workspace MakePluginWorkspace(bool plugin, const fs::path& pluginLog) {
  Workspace w = NewWorkspace();
  const fs::path& r = w.root;
  std::string policy = std::string("policy {\n") + kRequiredProviders;
  std::string condition = "attrs.name != \"\"";
  if (plugin) {
    policy += "  plugins {\n    corp = { source = \"./corp-plugin\" }\n  }\n";
    condition = "plugin::corp::owner(attrs.name) != \"\"";
    WriteFile(r / "policies/corp-plugin.json",
              R"({"functions": {"owner": {"parameters": [{"name": "name", "type": "string"}], )"
              R"("return_type": "string", "impl": "echo"}}})");
    fs::copy_file(OVPOLICY_TESTPLUGIN, r / "policies/corp-plugin");
    w.env.push_back("OVTEST_POLICY_PLUGIN_LOG=" + pluginLog.string());
  }
  policy += "}\nresource_policy \"example_bucket\" \"owned\" {\n  enforce {\n    condition = " +
            condition + "\n  }\n}\n";
  WriteFile(r / "policies/main.policy.vyr", policy);
  std::string tests;
  for (int c = 0; c < kPluginCases; ++c) {
    tests += "resource \"example_bucket\" \"b" + std::to_string(c) +
             "\" {\n  attrs = { name = \"b" + std::to_string(c) +
             "\", size = " + std::to_string(c) + " }\n}\n";
  }
  WriteFile(r / "policies/main.policytest.vyr", tests);
  return w;
}

int CountLines(const fs::path& p) {
  std::ifstream in(p);
  return static_cast<int>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

void BM_TestCommandPluginCases(benchmark::State& state) {
  const fs::path log =
      fs::temp_directory_path() / ("ovpolicy-plugin-starts-" + std::to_string(::getpid()));
  const Workspace with = MakePluginWorkspace(true, log), without = MakePluginWorkspace(false, log);
  std::vector<double> plugin, plain;
  int starts = -1;
  for (auto _ : state) {
    fs::remove(log);
    const double p = RunMillis(with, "test", 0);
    const int n = CountLines(log);
    const double q = RunMillis(without, "test", 0);
    if (p < 0 || q < 0) {
      state.SkipWithError("ovpolicy did not exit with 0");
      break;
    }
    starts = n;
    plugin.push_back(p);
    plain.push_back(q);
  }
  const double mp = Median(plugin), mq = Median(plain);
  state.counters["plugin_ms_per_case"] = mp / kPluginCases;
  state.counters["plain_ms_per_case"] = mq / kPluginCases;
  state.counters["ratio"] = mq > 0 ? mp / mq : 0;
  state.counters["starts_per_case"] = static_cast<double>(starts) / kPluginCases;
  fs::remove(log);
  fs::remove_all(with.root);
  fs::remove_all(without.root);
}
BENCHMARK(BM_TestCommandPluginCases)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
