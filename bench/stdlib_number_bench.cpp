// parseint of a 100,000-digit text: 81,000 leading zeros, then 19,000 significant digits (in
// range). Timed beside the value library reading the same digits as a decimal number (paired.h),
// the floor of any reader of them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "paired.h"
#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/number.h"
#include "value/value.h"

namespace {

namespace value = ovpolicy::value;
namespace stdlib = ovpolicy::stdlib;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

std::string DigitText(std::size_t zeros, std::size_t significant) {
  std::mt19937 rng(20);
  std::string s(zeros, '0');
  s.push_back('1');
  for (std::size_t i = 1; i < significant; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

void BM_ParseIntVsNumberParse(benchmark::State& state) {
  stdlib::FunctionMap m;
  stdlib::AddNumberFunctions(m);
  const auto parseint = m.at("core::parseint");
  const std::string text = DigitText(81000, 19000);
  const std::vector<value::TypedValue> args = {value::StringVal(text), value::NumberIntVal(10)};
  if (!parseint->Call(args)) state.SkipWithError("parseint failed");
  PairedMedians(
      state, "parseint",
      [&] {
        const double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(parseint->Call(args));
        return ThreadCpuSeconds() - t0;
      },
      "number_parse",
      [&] {
        const double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(value::Number::Parse(text));
        return ThreadCpuSeconds() - t0;
      });
}
BENCHMARK(BM_ParseIntVsNumberParse)->Iterations(30)->Unit(benchmark::kMillisecond);

// Base 16 with the same layout: 16,000 significant digits (64,000 bits, in range).
void BM_ParseIntHex(benchmark::State& state) {
  stdlib::FunctionMap m;
  stdlib::AddNumberFunctions(m);
  const auto parseint = m.at("core::parseint");
  const std::vector<value::TypedValue> args = {value::StringVal(DigitText(84000, 16000)),
                                               value::NumberIntVal(16)};
  if (!parseint->Call(args)) state.SkipWithError("parseint failed");
  for (auto _ : state) benchmark::DoNotOptimize(parseint->Call(args));
}
BENCHMARK(BM_ParseIntHex)->Unit(benchmark::kMillisecond);

}  // namespace
