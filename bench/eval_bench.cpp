// Evaluation of native-syntax expressions: `for` expressions over a large list, every attribute
// of a policy-like file of 1,000 attributes, splats (also from several threads), operators,
// conditionals, long flat operator chains and nested `try`.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/ext/tryfunc/tryfunc.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

using ovpolicy::vyr::EvalContext;
namespace value = ovpolicy::value;
namespace vyrsyntax = ovpolicy::vyr::vyrsyntax;
namespace tryfunc = ovpolicy::vyr::ext::tryfunc;

// An evaluation frees all it made at the end of each iteration. Whether the heap then gives its
// top back to the kernel, to fault it in again page by page in the next iteration, depends on
// where unrelated allocations happened to land before: the same build ran W1 in 8 or in 20 ms
// with nothing but the benchmark filter changed. Freed memory stays in the heap here, as in
// the other benchmarks of warm memory, so that the figures measure the evaluator.
[[maybe_unused]] const bool kKeepFreedMemory = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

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

// Evaluates `src` against a list of `state.range(0)` items.
void EvalOverItems(benchmark::State& state, const char* src) {
  const int n = static_cast<int>(state.range(0));
  auto parsed = vyrsyntax::ParseExpression(src, "bench.vyr", {1, 1, 0});
  if (!parsed.Diags.empty()) {
    state.SkipWithError(parsed.Diags.Error().c_str());
    return;
  }
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"items", Items(n)}});
  for (auto _ : state) {
    auto res = parsed.Expr->Value(ctx.get());
    if (!res.Diags.empty()) {
      state.SkipWithError(res.Diags.Error().c_str());
      return;
    }
    benchmark::DoNotOptimize(res.Value);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// W1: every third number of 0..99,999 as a string, the workload the peer benchmark
// (bench/peers/) runs on cel-js. The numbers come in as a list variable, as `range(100000)`
// would give them (the library's `range` stops at 1,024 values).
void BM_W1(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto parsed = vyrsyntax::ParseExpression("[for i in xs : \"item-${i}\" if i % 3 == 0]",
                                           "bench.vyr", {1, 1, 0});
  std::vector<value::TypedValue> xs;
  xs.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) xs.push_back(value::NumberIntVal(i));
  auto ctx =
      EvalContext::New(EvalContext::VariableMap{{"xs", value::ListVal(std::move(xs)).value()}});
  for (auto _ : state) {
    auto res = parsed.Expr->Value(ctx.get());
    if (!res.Diags.empty() || res.Value.LengthInt() != (n + 2) / 3) {
      state.SkipWithError("W1 did not give every third number");
      return;
    }
    benchmark::DoNotOptimize(res.Value);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_W1)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ForWithConditionAndTemplate(benchmark::State& state) {
  EvalOverItems(
      state, "[for i, it in items : \"${it.name}: ${it.size * 2} (#${i})\" if it.size % 3 != 0]");
}
BENCHMARK(BM_ForWithConditionAndTemplate)->Arg(100000)->Unit(benchmark::kMillisecond);

// The iteration alone: one element context per element and the tuple of the elements.
void BM_ForIdentity(benchmark::State& state) { EvalOverItems(state, "[for it in items : it]"); }
BENCHMARK(BM_ForIdentity)->Arg(100000)->Unit(benchmark::kMillisecond);

// The object form with grouping.
void BM_ForGrouping(benchmark::State& state) {
  EvalOverItems(state, "{for it in items : \"k${it.size % 10}\" => it.name...}");
}
BENCHMARK(BM_ForGrouping)->Arg(100000)->Unit(benchmark::kMillisecond);

// A policy-like file: 1,000 attributes mixing references, templates, directives, operators,
// conditionals, collections, splats and `for` expressions (no function calls).
std::string PolicyAttributes() {
  std::string out;
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    switch (i % 8) {
      case 0:
        out += "a" + n + " = \"Instance ${attrs.id} (" + n + ") is ${attrs.instance_type}\"\n";
        break;
      case 1:
        out += "a" + n + " = attrs.tags[\"env\"] == \"prod\" && attrs.count > " + n + "\n";
        break;
      case 2:
        out += "a" + n + " = [for v in attrs.list : \"${v}-" + n + "\" if v != \"c\"]\n";
        break;
      case 3: out += "a" + n + " = {for k, v in attrs.tags : k => v...}\n"; break;
      case 4: out += "a" + n + " = attrs.disks[*].size_gb\n"; break;
      case 5:
        out += "a" + n + " = attrs.count * 4 + " + n + " > 100 ? \"large\" : \"small\"\n";
        break;
      case 6:
        out += "a" + n +
               " = {cpu = 2.5, memory = 1024 * 4, name = \"x-${attrs.id}\", ids = [1, 2, " + n +
               "]}\n";
        break;
      case 7:
        out += "a" + n +
               " = \"%{ for d in attrs.disks }${d.name}=${d.size_gb},%{ endfor }%{ if attrs.count "
               "> 2 }many%{ else }few%{ endif }\"\n";
        break;
    }
  }
  return out;
}

value::TypedValue PolicyAttrs() {
  std::vector<value::TypedValue> disks;
  for (int i = 0; i < 4; ++i) {
    std::string name = "d";
    name += std::to_string(i);
    disks.push_back(value::ObjectVal({{"name", value::StringVal(name)},
                                      {"size_gb", value::NumberIntVal(8 << i)}})
                        .value());
  }
  return value::ObjectVal({{"id", value::StringVal("i-0123456789")},
                           {"instance_type", value::StringVal("t3.micro")},
                           {"count", value::NumberIntVal(3)},
                           {"tags", value::MapVal({{"env", value::StringVal("prod")},
                                                   {"team", value::StringVal("core")},
                                                   {"owner", value::StringVal("ops")}})
                                        .value()},
                           {"list", value::TupleVal({value::StringVal("a"), value::StringVal("b"),
                                                     value::StringVal("c"), value::StringVal("d")})
                                        .value()},
                           {"disks", value::ListVal(std::move(disks)).value()}})
      .value();
}

void BM_PolicyFileAttributes(benchmark::State& state) {
  const std::string src = PolicyAttributes();
  auto parsed = vyrsyntax::ParseConfig(src, "bench.policy.vyr", {1, 1, 0});
  if (!parsed.Diags.empty()) {
    state.SkipWithError(parsed.Diags.Error().c_str());
    return;
  }
  std::vector<const vyrsyntax::Expression*> exprs;
  for (const auto& [name, attr] : parsed.NativeBody->Attributes.Items) {
    exprs.push_back(attr->Expr.Get());
  }
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"attrs", PolicyAttrs()}});
  for (auto _ : state) {
    for (const auto* e : exprs) {
      auto res = e->Value(ctx.get());
      if (!res.Diags.empty()) {
        state.SkipWithError(res.Diags.Error().c_str());
        return;
      }
      benchmark::DoNotOptimize(res.Value);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(exprs.size()));
}
BENCHMARK(BM_PolicyFileAttributes)->Unit(benchmark::kMicrosecond);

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

// A flat chain `1 + 1 + ... + 1` of state.range(0) operands: parsed, evaluated and freed. The
// time per operand should not grow with the length of the chain.
void BM_FlatChainParseEvaluate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string src = "1";
  for (int i = 1; i < n; ++i) src += " + 1";
  const value::TypedValue want = value::NumberIntVal(n);
  for (auto _ : state) {
    auto parsed = vyrsyntax::ParseExpression(src, "bench.vyr", ovpolicy::vyr::Pos{1, 1, 0});
    auto r = parsed.Expr->Value(nullptr);
    if (!parsed.Diags.empty() || !r.Diags.empty() || !r.Value.RawEquals(want)) {
      state.SkipWithError("the chain did not parse or evaluate to its length");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlatChainParseEvaluate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The walk of the same chain that lists its variables (`a + a + ... + a`).
void BM_FlatChainVariables(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string src = "a";
  for (int i = 1; i < n; ++i) src += " + a";
  auto expr = Parse(src);
  for (auto _ : state) {
    auto vars = expr->Variables();
    if (vars.size() != static_cast<std::size_t>(n)) state.SkipWithError("wrong variables");
    benchmark::DoNotOptimize(vars);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlatChainVariables)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// `try` nested state.range(0) deep, the innermost call with a failing first argument: one
// evaluation per call keeps this linear in the depth.
void BM_NestedTry(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string src;
  for (int i = 0; i < depth; ++i) src += "try(";
  src += "nosuch, x + 1";
  for (int i = 0; i < depth; ++i) src += ")";
  auto expr = Parse(src);
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"x", value::NumberIntVal(1)}},
                              EvalContext::FunctionMap{{"try", tryfunc::TryFunc()}});
  for (auto _ : state) {
    auto r = expr->Value(ctx.get());
    if (r.Diags.HasErrors()) state.SkipWithError(r.Diags.Error().c_str());
    benchmark::DoNotOptimize(r.Value);
  }
}
BENCHMARK(BM_NestedTry)->Arg(1)->Arg(40)->Unit(benchmark::kMicrosecond);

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

// The same splat evaluated from several threads at once, all with one shared context.
void BM_SplatSharedContext(benchmark::State& state) {
  static auto expr = Parse("items[*].size");
  static auto ctx = EvalContext::New(EvalContext::VariableMap{{"items", Items(10000)}});
  for (auto _ : state) {
    auto r = expr->Value(ctx.get());
    benchmark::DoNotOptimize(r.Value);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SplatSharedContext)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
