// Costs of the number type: inline integer arithmetic, 512-bit arithmetic, parsing and text.
#include <benchmark/benchmark.h>

#include "value/number.h"

namespace {

using ovpolicy::value::Add;
using ovpolicy::value::Divide;
using ovpolicy::value::Multiply;
using ovpolicy::value::Number;

// Adds two integers, 12345 + 678 = 13023, which stay small enough for the inline form.
void BM_AddSmallWhole(benchmark::State& state) {
  Number a = Number::FromInt64(12345), b = Number::FromInt64(678);
  for (auto _ : state) {
    // Makes the compiler assume that a may have changed, so it cannot work out the sum once and
    // reuse it for every iteration.
    benchmark::DoNotOptimize(a);
    auto r = Add(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddSmallWhole);

void BM_MultiplySmallWhole(benchmark::State& state) {
  // The product, 8,369,910, is still a small whole number, so this stays comparable with the
  // addition above.
  Number a = Number::FromInt64(12345), b = Number::FromInt64(678);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    auto r = Multiply(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MultiplySmallWhole);

void BM_Add512BitFractions(benchmark::State& state) {
  // Neither 1/3 nor 2/7 ends in binary, so both operands use the full precision. The divisions
  // happen before the loop and only the addition is timed.
  Number a = *Divide(Number::FromInt64(1), Number::FromInt64(3));
  Number b = *Divide(Number::FromInt64(2), Number::FromInt64(7));
  for (auto _ : state) {
    auto r = Add(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Add512BitFractions);

void BM_CopyBigNumber(benchmark::State& state) {
  Number a = *Divide(Number::FromInt64(1), Number::FromInt64(3));
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so the figure covers making and destroying it.
    Number c = a;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyBigNumber);

void BM_ParseSmallWhole(benchmark::State& state) {
  for (auto _ : state) {
    auto r = Number::Parse("123456");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseSmallWhole);

void BM_ParseDecimal(benchmark::State& state) {
  for (auto _ : state) {
    // 123.456 has no finite binary form, so unlike the whole number above it must be rounded to
    // the available precision.
    auto r = Number::Parse("123.456");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseDecimal);

void BM_ToDecimalStringPointOne(benchmark::State& state) {
  // Parsed once outside the loop, so only the conversion to text is timed.
  Number a = *Number::Parse("0.1");
  for (auto _ : state) {
    std::string s = a.ToDecimalString();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToDecimalStringPointOne);

void BM_ToDecimalStringOneThird(benchmark::State& state) {
  // A third ends in neither binary nor decimal, which makes it a long case next to 0.1.
  Number a = *Divide(Number::FromInt64(1), Number::FromInt64(3));
  for (auto _ : state) {
    std::string s = a.ToDecimalString();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToDecimalStringOneThird);

void BM_ToDecimalStringSmallWhole(benchmark::State& state) {
  // The negative value brings the sign into the whole-number conversion.
  Number a = Number::FromInt64(-1234567);
  for (auto _ : state) {
    std::string s = a.ToDecimalString();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToDecimalStringSmallWhole);

void BM_FromDoubleShortest(benchmark::State& state) {
  for (auto _ : state) {
    // The double closest to 0.1 is not exactly one tenth, so this input is not a trivial one to
    // convert.
    Number n = Number::FromDoubleShortest(0.1);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FromDoubleShortest);

}  // namespace
