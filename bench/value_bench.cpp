// Costs of the value library's hot paths: handle copies, small arithmetic, string values,
// attribute lookup, set construction and nulls of large types.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// The program runs worker threads, so measure in that mode: once a thread has existed, malloc
// takes its locking paths and shared_ptr counts with atomics.
const bool kThreadedMode = [] {
  std::thread([] {}).join();
  return true;
}();

void BM_CopyInlineValue(benchmark::State& state) {
  TypedValue v = NumberIntVal(42);
  for (auto _ : state) {
    TypedValue c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyInlineValue);

void BM_CopyNodeValue(benchmark::State& state) {
  TypedValue v = StringVal("a shared string value");
  for (auto _ : state) {
    TypedValue c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyNodeValue);

// Baseline: the atomic increment and decrement every shared handle pays.
void BM_CopySharedPtrBaseline(benchmark::State& state) {
  auto p = std::make_shared<const std::string>("a shared string value");
  for (auto _ : state) {
    std::shared_ptr<const std::string> c = p;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopySharedPtrBaseline);

void BM_AddSmallWholeNumbers(benchmark::State& state) {
  TypedValue a = NumberIntVal(12345);
  TypedValue b = NumberIntVal(678);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    Expected<TypedValue> r = AddValues(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddSmallWholeNumbers);

const std::string& AsciiText(std::size_t n) {
  static std::string text;
  text.clear();
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Baseline: copying the bytes into a new heap string.
void BM_CopyBytesBaseline(benchmark::State& state) {
  const std::string text = AsciiText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy(text.data(), text.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyBytesBaseline)->Arg(16)->Arg(64)->Arg(1024);

void BM_StringValAscii(benchmark::State& state) {
  const std::string text = AsciiText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TypedValue v = StringVal(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringValAscii)->Arg(16)->Arg(64)->Arg(1024);

// String value construction against copying the same bytes into a new heap string, timed
// side by side (1,000 of each per iteration, each freed at once): `ratio` is value / copy.
void BM_StringValVsCopy(benchmark::State& state) {
  const std::string text = AsciiText(static_cast<std::size_t>(state.range(0)));
  constexpr int kBatch = 1000;
  bench::PairedMedians(
      state, "value",
      [&] {
        const double t0 = bench::ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) {
          TypedValue v = StringVal(text);
          benchmark::DoNotOptimize(v);
        }
        return bench::ThreadCpuSeconds() - t0;
      },
      "copy",
      [&] {
        const double t0 = bench::ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) {
          std::string copy(text.data(), text.size());
          benchmark::DoNotOptimize(copy);
        }
        return bench::ThreadCpuSeconds() - t0;
      });
}
BENCHMARK(BM_StringValVsCopy)->Arg(16)->Arg(64)->Arg(1024)->Arg(2048);

void BM_GetAttr(benchmark::State& state) {
  std::vector<std::pair<std::string, TypedValue>> attrs;
  for (int i = 0; i < state.range(0); ++i) {
    std::string name = "attribute_";
    name += std::to_string(i);
    attrs.emplace_back(std::move(name), NumberIntVal(i));
  }
  TypedValue obj = ObjectVal(attrs).value();
  std::string name = "attribute_";
  name += std::to_string(state.range(0) / 2);
  for (auto _ : state) {
    TypedValue v = obj.GetAttr(name);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetAttr)->Arg(8)->Arg(64);

// An object of the same attribute names and value types built again and again, as the locals
// an expression reads and a test case's mock attributes are, case after case.
void BM_ObjectValSameShape(benchmark::State& state) {
  const TypedValue name = StringVal("bucket-7");
  for (auto _ : state) {
    Expected<TypedValue> obj =
        ObjectVal({{"count", NumberIntVal(3)}, {"name", name}, {"versioning", True()}});
    benchmark::DoNotOptimize(obj);
  }
}
BENCHMARK(BM_ObjectValSameShape);

void BM_SetFromStrings(benchmark::State& state) {
  std::vector<TypedValue> elems;
  for (int i = 0; i < state.range(0); ++i) {
    std::string text = "element-";
    text += std::to_string((i * 7919) % state.range(0));
    elems.push_back(StringVal(text));
  }
  for (auto _ : state) {
    Expected<TypedValue> s = SetVal(elems);
    benchmark::DoNotOptimize(s);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SetFromStrings)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity(benchmark::oNLogN);

TypedValue Third(int i) {
  return NumberVal(Divide(Number::FromInt64(i), Number::FromInt64(3)).value());
}

// A set of 10,000 tuples that hold fractions: the elements sort by their canonical keys.
void BM_SetOfFractionTuples(benchmark::State& state) {
  std::vector<TypedValue> elems;
  for (int i = 0; i < 10000; ++i) {
    const int k = (i * 7919) % 10000;
    elems.push_back(TupleVal({Third(3 * k + 1), StringVal("t")}).value());
  }
  for (auto _ : state) {
    Expected<TypedValue> s = SetVal(elems);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SetOfFractionTuples)->Unit(benchmark::kMillisecond);

// The key of 1/3: a one-element set of a one-element tuple.
void BM_SetOfOneThirdTuple(benchmark::State& state) {
  std::vector<TypedValue> elems = {TupleVal({Third(1)}).value()};
  for (auto _ : state) {
    Expected<TypedValue> s = SetVal(elems);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SetOfOneThirdTuple);

// The null of a large type without optional attributes (50 attributes, each a list of an
// object of 10).
void BM_NullValOfLargeType(benchmark::State& state) {
  auto name = [](char c, int i) {
    std::string n(1, c);
    n += std::to_string(i);
    return n;
  };
  std::vector<Attribute> inner;
  for (int i = 0; i < 10; ++i) inner.push_back({name('f', i), ValueType::String()});
  std::vector<Attribute> outer;
  for (int i = 0; i < 50; ++i) {
    outer.push_back({name('a', i), ValueType::List(ValueType::Object(inner))});
  }
  const ValueType t = ValueType::Object(outer);
  for (auto _ : state) {
    TypedValue v = NullVal(t);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NullValOfLargeType);

void BM_EqualsLists(benchmark::State& state) {
  std::vector<TypedValue> elems;
  for (int i = 0; i < 100; ++i) elems.push_back(StringVal(std::to_string(i)));
  TypedValue a = ListVal(elems).value();
  TypedValue b = ListVal(elems).value();
  for (auto _ : state) {
    TypedValue r = Equals(a, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EqualsLists);

}  // namespace
}  // namespace ovpolicy::value
