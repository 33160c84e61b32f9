// The policy function table: building a table, regex_match with one constant pattern over
// 10,000 strings, and the lenient RFC 3339 reader. Each also runs beside a baseline in one
// loop (paired.h) so the ratio holds on a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "paired.h"
#include "policy/lang/functions.h"
#include "stdlib/time/rfc3339.h"
#include "value/value.h"

namespace {

namespace value = ovpolicy::value;
namespace lang = ovpolicy::policy::lang;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

void BM_GetFunctions(benchmark::State& state) {
  lang::Callbacks cb;
  benchmark::DoNotOptimize(lang::GetFunctions({}, cb));  // the shared rows, once
  for (auto _ : state) benchmark::DoNotOptimize(lang::GetFunctions({}, cb));
}
BENCHMARK(BM_GetFunctions)->Unit(benchmark::kMicrosecond);

// GetFunctions beside a plain copy of a table of the same size (the floor of any table).
void BM_GetFunctionsVsMapCopy(benchmark::State& state) {
  const auto table = lang::GetFunctions({}, {});
  constexpr int kRounds = 200;
  PairedMedians(
      state, "getfunctions",
      [] {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(lang::GetFunctions({}, {}));
        return (ThreadCpuSeconds() - t0) / kRounds;
      },
      "mapcopy",
      [&table] {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
          auto copy = table;
          benchmark::DoNotOptimize(copy);
        }
        return (ThreadCpuSeconds() - t0) / kRounds;
      });
}
BENCHMARK(BM_GetFunctionsVsMapCopy)->Iterations(50)->Unit(benchmark::kMillisecond);

std::vector<value::TypedValue> Strings(int n) {
  std::vector<value::TypedValue> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(
        value::StringVal("resource-" + std::to_string(i) + (i % 3 == 0 ? "-prod" : "-dev")));
  }
  return out;
}

constexpr const char* kPattern = "^resource-[0-9]+-(prod|stage)$";

// regex_match through the function table (cache lookup, framework checks) beside RE2 called
// directly with a compiled pattern; per call, over 10,000 strings.
void BM_RegexMatch10k(benchmark::State& state) {
  const auto table = lang::GetFunctions({}, {});
  const auto& fn = table.at("core::regex_match");
  const auto strings = Strings(10000);
  const value::TypedValue pattern = value::StringVal(kPattern);
  const RE2 direct(kPattern, RE2::Quiet);
  // The first call compiles the pattern into the cache.
  if (!fn->Call(std::vector<value::TypedValue>{strings[0], pattern}).has_value()) {
    state.SkipWithError("regex_match failed");
    return;
  }
  PairedMedians(
      state, "regex_match_per_call",
      [&] {
        const double t0 = ThreadCpuSeconds();
        std::vector<value::TypedValue> args(2);
        args[1] = pattern;
        for (const auto& s : strings) {
          args[0] = s;
          benchmark::DoNotOptimize(fn->Call(args));
        }
        return (ThreadCpuSeconds() - t0) / static_cast<double>(strings.size());
      },
      "re2_direct_per_call",
      [&] {
        const double t0 = ThreadCpuSeconds();
        for (const auto& s : strings)
          benchmark::DoNotOptimize(RE2::PartialMatch(s.AsString(), direct));
        return (ThreadCpuSeconds() - t0) / static_cast<double>(strings.size());
      });
}
BENCHMARK(BM_RegexMatch10k)->Iterations(30)->Unit(benchmark::kMillisecond);

// The lenient reader beside sscanf reading the same fields (a strict floor with no checks).
void BM_RFC3339Lenient(benchmark::State& state) {
  std::vector<std::string> stamps;
  for (int i = 0; i < 1000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "20%02d-%02d-%02dT%02d:%02d:%02d%s", i % 100, i % 12 + 1,
                  i % 28 + 1, i % 24, i % 60, (i * 7) % 60, i % 2 ? "Z" : ".123+01:30");
    stamps.emplace_back(buf);
  }
  PairedMedians(
      state, "lenient_per_stamp",
      [&] {
        const double t0 = ThreadCpuSeconds();
        for (const auto& s : stamps)
          benchmark::DoNotOptimize(ovpolicy::stdlib::time::ParseRFC3339Lenient(s));
        return (ThreadCpuSeconds() - t0) / static_cast<double>(stamps.size());
      },
      "sscanf_per_stamp",
      [&] {
        const double t0 = ThreadCpuSeconds();
        for (const auto& s : stamps) {
          int y, mo, d, h, mi, se;
          benchmark::DoNotOptimize(
              std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se));
        }
        return (ThreadCpuSeconds() - t0) / static_cast<double>(stamps.size());
      });
}
BENCHMARK(BM_RFC3339Lenient)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
