// The standard collection functions on large inputs: sort of 100,000 strings, distinct and
// setunion of 10,000 strings, each beside a floor in one loop (paired.h) so the ratio holds on a
// loaded machine; and how fast setproduct refuses a product that is too large.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_set>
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

const value::Function& Row(const std::string& name) {
  static const stdlib::FunctionMap table = [] {
    stdlib::FunctionMap m;
    stdlib::AddCollectionFunctions(m);
    return m;
  }();
  return *table.at("core::" + name);
}

// `n` texts in a shuffled order, `distinct` of them different.
std::vector<std::string> Texts(std::size_t n, std::size_t distinct) {
  std::vector<std::string> out;
  out.reserve(n);
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out.push_back("resource-" + std::to_string(x % distinct));
  }
  return out;
}

value::TypedValue ListOf(const std::vector<std::string>& texts) {
  std::vector<value::TypedValue> elems;
  elems.reserve(texts.size());
  for (const std::string& t : texts) elems.push_back(value::StringVal(t));
  return value::ListVal(std::move(elems)).value();
}

value::TypedValue SetOf(const std::vector<std::string>& texts) {
  std::vector<value::TypedValue> elems;
  for (const std::string& t : texts) elems.push_back(value::StringVal(t));
  return value::SetVal(std::move(elems)).value();
}

template <class F>
double Timed(F&& f) {
  const double t0 = ThreadCpuSeconds();
  f();
  return ThreadCpuSeconds() - t0;
}

// sort beside std::sort of the same texts as std::string.
void BM_SortVsStdSort(benchmark::State& state) {
  const auto texts = Texts(static_cast<std::size_t>(state.range(0)), 1u << 30);
  const value::TypedValue list = ListOf(texts);
  const value::Function& sort = Row("sort");
  PairedMedians(
      state, "sort",
      [&] { return Timed([&] {
              benchmark::DoNotOptimize(sort.Call({&list, 1}));
            }); }, "stdsort",
      [&] {
        return Timed([&] {
          auto copy = texts;
          std::sort(copy.begin(), copy.end());
          benchmark::DoNotOptimize(copy);
        });
      });
}
BENCHMARK(BM_SortVsStdSort)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(15);

// distinct (half the texts repeat) beside an unordered_set of the same texts.
void BM_DistinctVsHashSet(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto texts = Texts(n, n / 2);
  const value::TypedValue list = ListOf(texts);
  const value::Function& distinct = Row("distinct");
  PairedMedians(
      state, "distinct",
      [&] { return Timed([&] {
              benchmark::DoNotOptimize(distinct.Call({&list, 1}));
            }); },
      "hashset",
      [&] {
        return Timed([&] {
          std::unordered_set<std::string> seen(texts.begin(), texts.end());
          benchmark::DoNotOptimize(seen);
        });
      });
}
BENCHMARK(BM_DistinctVsHashSet)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(41);

// setunion of two sets of 5,000 texts each (a quarter shared) beside building one set of all
// 10,000 texts.
void BM_SetUnionVsSetVal(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto texts = Texts(n, n * 4);
  std::vector<std::string> a(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(n / 2));
  std::vector<std::string> b(texts.begin() + static_cast<std::ptrdiff_t>(n / 2), texts.end());
  std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n / 8), b.begin());
  const value::TypedValue args[] = {SetOf(a), SetOf(b)};
  std::vector<value::TypedValue> all;
  for (const auto& t : texts) all.push_back(value::StringVal(t));
  const value::Function& setunion = Row("setunion");
  PairedMedians(
      state, "setunion",
      [&] { return Timed([&] { benchmark::DoNotOptimize(setunion.Call(args)); }); }, "setval",
      [&] { return Timed([&] { benchmark::DoNotOptimize(value::SetVal(all)); }); });
}
BENCHMARK(BM_SetUnionVsSetVal)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(41);

// setproduct of four lists of 100 numbers: refused from the lengths, nothing built.
void BM_SetProductRefused(benchmark::State& state) {
  std::vector<value::TypedValue> nums;
  for (int i = 0; i < 100; ++i) nums.push_back(value::NumberIntVal(i));
  const value::TypedValue list = value::ListVal(nums).value();
  const value::TypedValue args[] = {list, list, list, list};
  const value::Function& setproduct = Row("setproduct");
  for (auto _ : state) {
    auto r = setproduct.Call(args);
    if (r) state.SkipWithError("setproduct did not refuse");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SetProductRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
