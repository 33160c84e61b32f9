// Throughput of the JSON-form scanner, parser and body reading on a generated policy file of
// about 10 MB.
#include <malloc.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "vyr/eval_context.h"
#include "vyr/json/expression.h"
#include "vyr/json/file.h"
#include "vyr/json/parser.h"
#include "vyr/json/scanner.h"
#include "vyr/pos.h"

namespace {

// A JSON-form policy file: one root object holding many resource policies, each with a
// filter, locals, enforce blocks (templates, escapes, non-ASCII text), numbers and keywords.
std::string PolicyJson(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 4096);
  s += "{\n  \"//\": \"Generated policy set.\",\n  \"resource_policy\": {\n    \"avo_instance\": "
       "{\n";
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) s += ",\n";
    s += "      \"web_" + n + "\": {\n";
    s += "        \"filter\": \"${attrs.instance_type != null && attrs.count >= " + n + "}\",\n";
    s += "        \"locals\": {\"tags\": \"${{ for k, v in attrs.tags : lower(k) => v if v != "
         "\\\"\\\" }}\", "
         "\"limit\": " +
         n + ".5e-3, \"strict\": true, \"fallback\": null},\n";
    s += "        \"enforce\": [\n";
    s += "          {\"condition\": \"${contains([\\\"t2.micro\\\", \\\"t3.small\\\"], "
         "attrs.instance_type)}\",\n";
    s += "           \"error_message\": \"Instance ${attrs.name} must use an approved type.\\nGot: "
         "${attrs.instance_type} \\u2014 caf\xC3\xA9 \xF0\x9F\x9A\x80\"},\n";
    s += "          {\"condition\": \"${attrs.count <= 12}\", \"enforcement_level\": \"advisory\", "
         "\"weights\": [1.5, 2e3, -4, 0, 123456789012345678901234567890]}\n";
    s += "        ]\n      }";
  }
  s += "\n    }\n  }\n}\n";
  return s;
}

const std::string& Text() {
  static const std::string text = PolicyJson(10 << 20);
  return text;
}

// Freed memory stays in the heap between calls, as in a process that reads many files; without
// this every call faults in fresh pages for its token list (about 80 MB for 10 MB of input),
// which on some machines costs more than the scan itself.
void KeepHeapWarm() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void Scan(benchmark::State& state, bool warm) {
  const std::string& text = Text();
  if (warm) {
    KeepHeapWarm();
    benchmark::DoNotOptimize(
        ovpolicy::vyr::json::Scan(text, "main.json", ovpolicy::vyr::kInitialPos));
  }
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto list = ovpolicy::vyr::json::Scan(text, "policies/compute/instances.policy.json",
                                          ovpolicy::vyr::kInitialPos);
    tokens = list.Tokens.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// Fresh token memory on every call.
void BM_JsonScanColdMemory(benchmark::State& state) { Scan(state, false); }
BENCHMARK(BM_JsonScanColdMemory)->Unit(benchmark::kMillisecond);

// Token memory reused between calls: the scanner itself.
void BM_JsonScanWarmMemory(benchmark::State& state) { Scan(state, true); }
BENCHMARK(BM_JsonScanWarmMemory)->Unit(benchmark::kMillisecond);

// Scanning and parsing into the tree; `filename` is copied into every node's ranges.
void Parse(benchmark::State& state, const std::string& filename) {
  const std::string& text = Text();
  KeepHeapWarm();
  benchmark::DoNotOptimize(
      ovpolicy::vyr::json::ParseFileContent(text, filename, ovpolicy::vyr::kInitialPos));
  std::size_t diags = 0;
  for (auto _ : state) {
    auto res = ovpolicy::vyr::json::ParseFileContent(text, filename, ovpolicy::vyr::kInitialPos);
    diags = res.Diags.size();
    benchmark::DoNotOptimize(res);
  }
  if (diags != 0) state.SkipWithError("the generated file has parse errors");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A short file name fits in the ranges' inline string storage.
void BM_JsonScanAndParseShortName(benchmark::State& state) { Parse(state, "main.json"); }
BENCHMARK(BM_JsonScanAndParseShortName)->Unit(benchmark::kMillisecond);

// A realistic path: one allocation per range of the tree.
void BM_JsonScanAndParseLongName(benchmark::State& state) {
  Parse(state, "policies/compute/instances.policy.json");
}
BENCHMARK(BM_JsonScanAndParseLongName)->Unit(benchmark::kMillisecond);

// The schemas a policy reader applies: resource policies (type and name labels) with their
// attributes and enforce blocks.
const ovpolicy::vyr::BodySchema kFileSchema{{}, {{"resource_policy", {"type", "name"}}}};
const ovpolicy::vyr::BodySchema kPolicySchema{{{"filter", false}, {"locals", false}},
                                              {{"enforce", {}}}};
const ovpolicy::vyr::BodySchema kEnforceSchema{{{"condition", true},
                                                {"error_message", false},
                                                {"enforcement_level", false},
                                                {"weights", false}},
                                               {}};

struct ContentCounts {
  std::size_t blocks = 0;
  std::size_t attributes = 0;
  std::size_t diags = 0;
};

// Reads the whole file through the body interface, as the policy parsers do; with `evaluate`
// also evaluates every attribute without a context (literal strings, numbers, tuples, objects).
ContentCounts ReadContent(const ovpolicy::vyr::Body& body, bool evaluate) {
  ContentCounts n;
  auto attrs = [&](const ovpolicy::vyr::BodyContent& c) {
    n.attributes += c.Attributes.size();
    if (!evaluate) return;
    for (const auto& [name, attr] : c.Attributes) {
      auto v = attr->Expr->Value(nullptr);
      n.diags += v.Diags.size();
      benchmark::DoNotOptimize(v);
    }
  };
  auto file = body.Content(kFileSchema);
  n.diags += file.Diags.size();
  for (const auto& policy : file.Content->Blocks) {
    ++n.blocks;
    auto pc = policy->Body->Content(kPolicySchema);
    n.diags += pc.Diags.size();
    attrs(*pc.Content);
    for (const auto& enforce : pc.Content->Blocks) {
      ++n.blocks;
      auto ec = enforce->Body->Content(kEnforceSchema);
      n.diags += ec.Diags.size();
      attrs(*ec.Content);
    }
  }
  return n;
}

void Report(benchmark::State& state, const ContentCounts& n, std::size_t bytes) {
  if (n.diags != 0) state.SkipWithError("reading the generated file gave diagnostics");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["blocks"] = static_cast<double>(n.blocks);
  state.counters["attributes"] = static_cast<double>(n.attributes);
}

const std::string kPolicyFile = "policies/compute/instances.policy.json";

// Parsing into a file (tree, body, navigation), then reading its content: the whole road from
// bytes to the blocks and attributes a policy reader sees.
void BM_JsonParseFileAndContent(benchmark::State& state) {
  const std::string& text = Text();
  KeepHeapWarm();
  // One road taken before timing, so that a run of this benchmark alone starts from the same
  // grown heap as one after the others (the first call faults in its memory).
  benchmark::DoNotOptimize(
      ReadContent(*ovpolicy::vyr::json::Parse(text, kPolicyFile).File->Body, false));
  ContentCounts n;
  for (auto _ : state) {
    auto file = ovpolicy::vyr::json::Parse(text, kPolicyFile);
    n = ReadContent(*file.File->Body, false);
    n.diags += file.Diags.size();
    benchmark::DoNotOptimize(file);
  }
  Report(state, n, text.size());
}
BENCHMARK(BM_JsonParseFileAndContent)->Unit(benchmark::kMillisecond);

// Reading the content of a file parsed once (the schema mapping alone).
void BM_JsonContentOnly(benchmark::State& state) {
  const std::string& text = Text();
  KeepHeapWarm();
  auto file = ovpolicy::vyr::json::Parse(text, kPolicyFile);
  ContentCounts n;
  for (auto _ : state) n = ReadContent(*file.File->Body, false);
  n.diags += file.Diags.size();
  Report(state, n, text.size());
}
BENCHMARK(BM_JsonContentOnly)->Unit(benchmark::kMillisecond);

// Reading the content and evaluating every attribute without a context.
void BM_JsonContentAndLiteralValues(benchmark::State& state) {
  const std::string& text = Text();
  KeepHeapWarm();
  auto file = ovpolicy::vyr::json::Parse(text, kPolicyFile);
  ContentCounts n;
  for (auto _ : state) n = ReadContent(*file.File->Body, true);
  n.diags += file.Diags.size();
  Report(state, n, text.size());
}
BENCHMARK(BM_JsonContentAndLiteralValues)->Unit(benchmark::kMillisecond);

// A JSON-form array of 10,000 strings as an expression.
std::shared_ptr<const ovpolicy::vyr::json::Expression> StringArray() {
  std::string src = "[";
  for (int i = 0; i < 10000; ++i) src += (i ? ", \"value " : "\"value ") + std::to_string(i) + "\"";
  src += "]";
  auto r = ovpolicy::vyr::json::ParseFileContent(src, "strings.json", ovpolicy::vyr::kInitialPos);
  if (!r.Diags.empty()) return nullptr;
  return ovpolicy::vyr::json::Expression::New(r.Root);
}

double Evaluate(const ovpolicy::vyr::json::Expression& expr,
                const ovpolicy::vyr::EvalContext* ctx) {
  const double start = ovpolicy::bench::ThreadCpuSeconds();
  auto v = expr.Value(ctx);
  benchmark::DoNotOptimize(v);
  return ovpolicy::bench::ThreadCpuSeconds() - start;
}

// The array evaluated again and again with a context (each string a template, parsed on the
// first evaluation and kept in the tree) against without one (each string its own text).
void BM_JsonStringsWithVsWithoutContext(benchmark::State& state) {
  auto expr = StringArray();
  if (expr == nullptr) return state.SkipWithError("the generated array gave diagnostics");
  KeepHeapWarm();
  auto ctx = ovpolicy::vyr::EvalContext::New();
  Evaluate(*expr, ctx.get());
  ovpolicy::bench::PairedMedians(
      state, "with", [&] { return Evaluate(*expr, ctx.get()); }, "without",
      [&] { return Evaluate(*expr, nullptr); });
}
BENCHMARK(BM_JsonStringsWithVsWithoutContext)->Unit(benchmark::kMillisecond)->Iterations(21);

// The first evaluation of a freshly parsed array with a context (parsing every template)
// against without one.
void BM_JsonStringsFirstWithVsWithoutContext(benchmark::State& state) {
  KeepHeapWarm();
  auto ctx = ovpolicy::vyr::EvalContext::New();
  ovpolicy::bench::PairedMedians(
      state, "with", [&] { return Evaluate(*StringArray(), ctx.get()); }, "without",
      [&] { return Evaluate(*StringArray(), nullptr); });
}
BENCHMARK(BM_JsonStringsFirstWithVsWithoutContext)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
