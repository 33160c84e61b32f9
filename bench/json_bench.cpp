// Throughput of the JSON-form scanner and parser on a generated policy file of about 10 MB.
#include <malloc.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "vyr/json/parser.h"
#include "vyr/json/scanner.h"
#include "vyr/pos.h"

namespace {

// A JSON-form policy file: one root object holding many resource policies, each with a
// filter, locals, enforce blocks (templates, escapes, non-ASCII text), numbers and keywords.
std::string PolicyJson(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 4096);
  s += "{\n  \"//\": \"Generated policy set.\",\n  \"resource_policy\": {\n    \"aws_instance\": {\n";
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) s += ",\n";
    s += "      \"web_" + n + "\": {\n";
    s += "        \"filter\": \"${attrs.instance_type != null && attrs.count >= " + n + "}\",\n";
    s += "        \"locals\": {\"tags\": \"${{ for k, v in attrs.tags : lower(k) => v if v != \\\"\\\" }}\", "
         "\"limit\": " + n + ".5e-3, \"strict\": true, \"fallback\": null},\n";
    s += "        \"enforce\": [\n";
    s += "          {\"condition\": \"${contains([\\\"t2.micro\\\", \\\"t3.small\\\"], attrs.instance_type)}\",\n";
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
    benchmark::DoNotOptimize(ovpolicy::vyr::json::Scan(text, "main.json", ovpolicy::vyr::kInitialPos));
  }
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto list = ovpolicy::vyr::json::Scan(text, "policies/compute/instances.policy.json", ovpolicy::vyr::kInitialPos);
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
  benchmark::DoNotOptimize(ovpolicy::vyr::json::ParseFileContent(text, filename, ovpolicy::vyr::kInitialPos));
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

}  // namespace
