// Evaluation of splats, operators, conditionals and index expressions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

using ovpolicy::vyr::EvalContext;
namespace value = ovpolicy::value;
namespace vyrsyntax = ovpolicy::vyr::vyrsyntax;

// A list of `n` objects {name = "item-N", size = N}.
value::TypedValue Items(int n) {
  std::vector<value::TypedValue> elems;
  elems.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    elems.push_back(value::ObjectVal({{"name", value::StringVal("item-" + std::to_string(i))},
                                      {"size", value::NumberIntVal(i)}})
                        .value());
  }
  return value::ListVal(std::move(elems)).value();
}

std::shared_ptr<const vyrsyntax::Expression> Parse(const std::string& src) {
  auto r = vyrsyntax::ParseExpression(src, "bench.vyr", ovpolicy::vyr::Pos{1, 1, 0});
  if (r.Diags.HasErrors()) std::abort();
  return r.Expr;
}

// `items[*].name` over a list of state.range(0) objects.
void BM_SplatAttribute(benchmark::State& state) {
  auto expr = Parse("items[*].name");
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"items", Items(state.range(0))}});
  for (auto _ : state) {
    auto r = expr->Value(ctx.get());
    if (!r.Diags.empty()) state.SkipWithError("unexpected diagnostics");
    benchmark::DoNotOptimize(r.Value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplatAttribute)->Arg(100000)->Unit(benchmark::kMillisecond);

// A small arithmetic, comparison and conditional expression with references and an index.
void BM_OperatorsAndConditional(benchmark::State& state) {
  auto expr = Parse("a * 2 + b > 10 && !flag ? (a - b) % 7 : -xs[i] / 3");
  auto ctx = EvalContext::New(EvalContext::VariableMap{
      {"a", value::NumberIntVal(5)},
      {"b", value::NumberIntVal(3)},
      {"flag", value::False()},
      {"i", value::NumberIntVal(1)},
      {"xs", value::ListVal({value::NumberIntVal(1), value::NumberIntVal(2)}).value()}});
  for (auto _ : state) {
    auto r = expr->Value(ctx.get());
    benchmark::DoNotOptimize(r.Value);
  }
}
BENCHMARK(BM_OperatorsAndConditional)->Unit(benchmark::kMicrosecond);

// The same splat evaluated from several threads at once, each in a child context of its own.
void BM_SplatConcurrent(benchmark::State& state) {
  static auto expr = Parse("items[*].size");
  static auto parent = EvalContext::New(EvalContext::VariableMap{{"items", Items(10000)}});
  auto ctx = parent->NewChild();
  for (auto _ : state) {
    auto r = expr->Value(ctx.get());
    benchmark::DoNotOptimize(r.Value);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SplatConcurrent)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
