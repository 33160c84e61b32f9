// `format` with five verbs (s, d, f with width and precision, x, q), called through the row as
// an evaluation calls it, timed beside C's snprintf of the same five verbs (paired.h). Each
// sample is a batch of calls; the counters `*_1000calls_ms` read as microseconds per call.
// And a format that asks for a gigabyte (1000 verbs of a million digits): the time until the
// call fails at the result's bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "paired.h"
#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/value.h"

namespace {

namespace value = ovpolicy::value;
namespace stdlib = ovpolicy::stdlib;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

constexpr int kBatch = 2000;

void BM_FormatFiveVerbs(benchmark::State& state) {
  stdlib::FunctionMap m;
  stdlib::AddStandardFunctions(m);
  const auto format = m.at("core::format");
  const std::vector<value::TypedValue> args = {value::StringVal("%s=%d (%6.2f) %x %q"),
                                               value::StringVal("name"),
                                               value::NumberIntVal(42),
                                               value::NumberFloatVal(3.14159),
                                               value::NumberIntVal(255),
                                               value::StringVal("quoted")};
  auto got = format->Call(args);
  if (!got || got->AsString() != "name=42 (  3.14) ff \"quoted\"") {
    state.SkipWithError("format gave another text");
    return;
  }
  PairedMedians(
      state, "format_1000calls",
      [&] {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(format->Call(args));
        return (ThreadCpuSeconds() - t0) * 1000 / kBatch;
      },
      "snprintf_1000calls",
      [&] {
        char buf[128];
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) {
          benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s=%d (%6.2f) %x \"%s\"", "name",
                                                 42, 3.14159, 255, "quoted"));
          benchmark::ClobberMemory();
        }
        return (ThreadCpuSeconds() - t0) * 1000 / kBatch;
      });
}
BENCHMARK(BM_FormatFiveVerbs)->Iterations(51);

void BM_FormatPastTheBound(benchmark::State& state) {
  stdlib::FunctionMap m;
  stdlib::AddStandardFunctions(m);
  const auto format = m.at("core::format");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "%.999999[3]f";
  const std::vector<value::TypedValue> args = {value::StringVal(text), value::StringVal("a"),
                                               value::StringVal("b"), value::NumberFloatVal(1.5)};
  for (auto _ : state) {
    auto got = format->Call(args);
    if (got) {
      state.SkipWithError("a gigabyte of text was formatted");
      return;
    }
  }
}
BENCHMARK(BM_FormatPastTheBound)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
