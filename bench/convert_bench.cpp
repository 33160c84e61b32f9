// Cost of converting a large tuple to a list, and of calling functions through the framework.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "value/convert.h"
#include "value/function.h"
#include "value/operators.h"
#include "value/value.h"

namespace {

using namespace ovpolicy::value;  // NOLINT

// Builds a tuple of n distinct strings, "item-0" up to "item-(n-1)". The result is unwrapped
// without a check, so building it must succeed.
TypedValue TupleOfStrings(std::size_t n) {
  std::vector<TypedValue> elems;
  elems.reserve(n);
  for (std::size_t i = 0; i < n; ++i) elems.push_back(StringVal("item-" + std::to_string(i)));
  return TupleVal(std::move(elems)).value();
}

// The elements already have the wanted element type, so only the container's type changes. The
// tuple and the target type are built before the loop and are not timed.
void BM_TupleOfStringsToListOfString(benchmark::State& state) {
  const TypedValue tuple = TupleOfStrings(static_cast<std::size_t>(state.range(0)));
  const ValueType want = ValueType::List(ValueType::String());
  for (auto _ : state) {
    Expected<TypedValue, ConvertError> r = Convert(tuple, want);
    benchmark::DoNotOptimize(r);
  }
  // Counts elements, not conversions: 5 iterations over 10000 elements report 50000 items, which
  // makes the rates for both sizes comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// With 3 elements the fixed cost of a call dominates; with 10000 the cost per element does.
BENCHMARK(BM_TupleOfStringsToListOfString)->Arg(3)->Arg(10000);

// The floor for the conversion above: copying the elements out and building the list.
void BM_BaselineListFromTupleElements(benchmark::State& state) {
  const TypedValue tuple = TupleOfStrings(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Expected<TypedValue> r = ListVal(tuple.AsValueSlice());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The sizes match those of the list conversion above, so each of its results has a floor to
// compare with.
BENCHMARK(BM_BaselineListFromTupleElements)->Arg(3)->Arg(10000);

// Same input as the string case, but the target leaves the element type open instead of naming it.
void BM_TupleOfStringsToListOfDynamic(benchmark::State& state) {
  const TypedValue tuple = TupleOfStrings(static_cast<std::size_t>(state.range(0)));
  const ValueType want = ValueType::List(ValueType::Dynamic());
  for (auto _ : state) {
    Expected<TypedValue, ConvertError> r = Convert(tuple, want);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TupleOfStringsToListOfDynamic)->Arg(10000);

// A two-argument function of the kind plugins and the function table define.
std::shared_ptr<const Function> Concat() {
  FunctionSpec spec;
  Parameter a{"a", "", ValueType::String()};
  Parameter b{"b", "", ValueType::String()};
  // The order here fixes the order of the arguments: args[0] is a and args[1] is b.
  spec.Params = {a, b};
  spec.ReturnType = StaticReturnType(ValueType::String());
  // The promise of a non-null result holds because the body below returns a string value on its
  // only path.
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const CallInfo&) -> Expected<TypedValue, CallError> {
    // Reads two arguments without checking the count, so it relies on the call supplying both.
    return StringVal(std::string(args[0].AsString()) + std::string(args[1].AsString()));
  };
  return Function::Make(std::move(spec));
}

// The function and its arguments are made once, so the loop times only the call, which joins
// "left-" and "right" into "left-right".
void BM_CallTwoArgumentFunction(benchmark::State& state) {
  const std::shared_ptr<const Function> f = Concat();
  const std::vector<TypedValue> args = {StringVal("left-"), StringVal("right")};
  for (auto _ : state) {
    Expected<TypedValue, CallError> r = f->Call(args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CallTwoArgumentFunction);

// Differs from the plain call only in the mark on the first argument, so the gap between the two
// results is the cost of handling marks.
void BM_CallTwoArgumentFunctionMarked(benchmark::State& state) {
  const std::shared_ptr<const Function> f = Concat();
  const std::vector<TypedValue> args = {StringVal("left-").Mark(SensitiveMark()),
                                        StringVal("right")};
  for (auto _ : state) {
    Expected<TypedValue, CallError> r = f->Call(args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CallTwoArgumentFunctionMarked);

void BM_CallAddOperator(benchmark::State& state) {
  // Binds a reference to the operator's function, so none is built here, unlike Concat.
  const Function& add = AddFunc();
  const std::vector<TypedValue> args = {NumberIntVal(40), NumberIntVal(2)};
  for (auto _ : state) {
    Expected<TypedValue, CallError> r = add.Call(args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CallAddOperator);

void BM_CallEqualOperator(benchmark::State& state) {
  const Function& eq = EqualFunc();
  // Two equal texts held in separate values; a comparison of their characters can't stop early at
  // a difference.
  const std::vector<TypedValue> args = {StringVal("some text"), StringVal("some text")};
  for (auto _ : state) {
    Expected<TypedValue, CallError> r = eq.Call(args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CallEqualOperator);

}  // namespace
