// EvaluateExpression of a policy condition, `attrs.a == "x"`, against a target of 20
// attributes, beside the plain evaluation of the same expression in a ready context (the
// floor: what the runtime adds is the reference scan, the context and the conversion).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "paired.h"
#include "policy/lang/functions.h"
#include "policy/runtime/context.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace value = ovpolicy::value;
namespace rt = ovpolicy::policy::runtime;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

// Builds twenty attributes: index 0 becomes a = "x", and indexes 1 to 19 become attr_1 to attr_19
// = "value". The name and the value of index 0 must stay in step with the expression in Setup, so
// that attrs.a == "x" finds its attribute and compares equal.
value::TypedValue Attrs() {
  std::vector<std::pair<std::string, value::TypedValue>> attrs;
  for (int i = 0; i < 20; ++i) {
    attrs.emplace_back(i == 0 ? std::string("a") : "attr_" + std::to_string(i),
                       value::StringVal(i == 0 ? "x" : "value"));
  }
  return *value::ObjectVal(std::move(attrs));
}

// Holds one parsed expression and two contexts over equal attributes and the same functions, so
// the two timings differ only in the path taken to evaluate it.
struct Setup {
  ovpolicy::vyr::ExpressionPtr expr = ovpolicy::vyr::vyrsyntax::ParseExpression(
                                          "attrs.a == \"x\"", "t.vyr", ovpolicy::vyr::kInitialPos)
                                          .Expr;
  std::shared_ptr<rt::Context> ctx;
  std::shared_ptr<ovpolicy::vyr::EvalContext> plain;

  Setup() {
    auto table = ovpolicy::policy::lang::GetFunctions({}, {});
    rt::Context::Init init;
    // Copies the table, which is still needed below; the move into the plain context has to remain
    // its last use.
    init.Functions = std::make_shared<const ovpolicy::vyr::EvalContext::FunctionMap>(table);
    init.Attrs = Attrs();
    init.Meta = value::EmptyObjectVal();
    ctx = std::make_shared<rt::Context>(init);
    plain = ovpolicy::vyr::EvalContext::New(
        ovpolicy::vyr::EvalContext::VariableMap{{"attrs", Attrs()}}, std::move(table));
  }
};

void BM_EvaluateExpression(benchmark::State& state) {
  // Parsing and building the contexts happen before the loop, so they stay out of the measured
  // time.
  Setup s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.ctx->EvaluateExpression(s.expr, value::ValueType::Bool()));
  }
}
BENCHMARK(BM_EvaluateExpression)->Unit(benchmark::kMicrosecond);

void BM_EvaluateExpressionVsPlainValue(benchmark::State& state) {
  Setup s;
  constexpr int kRounds = 2000;
  PairedMedians(
      state, "evaluate",
      [&s] {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
          benchmark::DoNotOptimize(s.ctx->EvaluateExpression(s.expr, value::ValueType::Bool()));
        }
        // Gives the mean seconds of one evaluation: a batch of 2,000 that takes 0.01 s yields 5
        // microseconds. Batching spreads the cost of the two clock reads. Both sides must divide
        // by the same count as they loop, or the ratio is skewed.
        return (ThreadCpuSeconds() - t0) / kRounds;
      },
      "plain",
      [&s] {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(s.expr->Value(s.plain.get()));
        return (ThreadCpuSeconds() - t0) / kRounds;
      });
}
BENCHMARK(BM_EvaluateExpressionVsPlainValue)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
