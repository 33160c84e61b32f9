// The MessagePack encoding of values: a typical function argument (an object of 20 attributes)
// and a 1 MB list of strings, each way.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "value/msgpack.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// The program runs worker threads, so measure in that mode.
const bool kThreadedMode = [] {
  std::thread([] {}).join();
  return true;
}();

// 20 attributes of mixed kinds, like the resource attributes a policy hands a plugin.
std::pair<TypedValue, ValueType> Object20() {
  std::vector<std::pair<std::string, TypedValue>> attrs;
  for (int i = 0; i < 20; ++i) {
    std::string name = "attribute_" + std::to_string(i);
    switch (i % 4) {
      case 0: attrs.emplace_back(name, StringVal("value-" + std::to_string(i))); break;
      case 1: attrs.emplace_back(name, NumberIntVal(i * 1000)); break;
      case 2: attrs.emplace_back(name, BoolVal(i % 3 == 0)); break;
      default: attrs.emplace_back(name, NumberFloatVal(i + 0.5)); break;
    }
  }
  TypedValue v = *ObjectVal(std::move(attrs));
  return {v, v.Type()};
}

// About 1 MB: 16,384 strings of 64 bytes.
TypedValue ListOfStrings() {
  std::vector<TypedValue> elems;
  for (int i = 0; i < 16384; ++i)
    elems.push_back(StringVal(std::string(60, 'a' + i % 26) + std::to_string(1000 + i % 9000)));
  return *ListVal(std::move(elems));
}

void BM_MarshalObject20(benchmark::State& state) {
  auto [v, t] = Object20();
  for (auto _ : state) benchmark::DoNotOptimize(MsgpackMarshal(v, t));
}
BENCHMARK(BM_MarshalObject20);

void BM_UnmarshalObject20(benchmark::State& state) {
  auto [v, t] = Object20();
  std::string bytes = *MsgpackMarshal(v, t);
  for (auto _ : state) benchmark::DoNotOptimize(MsgpackUnmarshal(bytes, t));
}
BENCHMARK(BM_UnmarshalObject20);

void BM_MarshalListOfStrings1MB(benchmark::State& state) {
  TypedValue v = ListOfStrings();
  ValueType t = v.Type();
  std::size_t size = MsgpackMarshal(v, t)->size();
  for (auto _ : state) benchmark::DoNotOptimize(MsgpackMarshal(v, t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MarshalListOfStrings1MB)->Unit(benchmark::kMicrosecond);

void BM_UnmarshalListOfStrings1MB(benchmark::State& state) {
  TypedValue v = ListOfStrings();
  ValueType t = v.Type();
  std::string bytes = *MsgpackMarshal(v, t);
  for (auto _ : state) benchmark::DoNotOptimize(MsgpackUnmarshal(bytes, t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UnmarshalListOfStrings1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ovpolicy::value
