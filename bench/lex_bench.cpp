// Throughput of the native-syntax scanner on a generated policy-like file of about 10 MB.
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/scanner.h"

namespace {

// A policy-like source: blocks, attributes, quoted templates, heredocs, comments.
std::string PolicyText(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 1024);
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    s += "# policy number " + n + "\n";
    s += "resource_policy \"avo_instance\" \"web_" + n + "\" {\n";
    s += "  filter = attrs.instance_type != null && attrs.count >= " + n + "\n";
    s += "  locals {\n    tags = { for k, v in attrs.tags : lower(k) => v if v != \"\" }\n  }\n";
    s += "  enforce {\n";
    s += "    condition = contains([\"t2.micro\", \"t3.small\"], attrs.instance_type)\n";
    s += "    error_message = \"Instance ${attrs.name} must use an approved type (got "
         "${attrs.instance_type}).\"\n";
    s += "  }\n";
    s += "  description = <<-EOT\n    Checks the instance type of web server " + n +
         ".\n    See %{ if local.strict }strict%{ else }lax%{ endif } mode.\n  EOT\n";
    s += "  /* weights */ limits = [1.5, 2e3, -4, local.max * 2 / 3 % 7]\n}\n\n";
  }
  return s;
}

void Lex(benchmark::State& state, const char* filename, bool warm) {
  static const std::string text = PolicyText(10 << 20);
  std::size_t tokens = 0;
  if (warm) {
    // Keep freed memory in the heap and touch it once before timing.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::DoNotOptimize(
        ovpolicy::vyr::vyrsyntax::LexConfig(text, filename, ovpolicy::vyr::kInitialPos));
  }
  for (auto _ : state) {
    auto result = ovpolicy::vyr::vyrsyntax::LexConfig(text, filename, ovpolicy::vyr::kInitialPos);
    tokens = result.Tokens.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// Fresh token memory on every call: a 10 MB file makes about 50 MB of token records, and
// on some machines faulting those pages in costs more than scanning.
void BM_LexConfigColdMemory(benchmark::State& state) { Lex(state, "main.vyr", false); }
BENCHMARK(BM_LexConfigColdMemory)->Unit(benchmark::kMillisecond);

// Token memory reused between calls, as in a process that reads many files: this measures
// the scanner itself.
void BM_LexConfigShortName(benchmark::State& state) { Lex(state, "main.vyr", true); }
BENCHMARK(BM_LexConfigShortName)->Unit(benchmark::kMillisecond);

// A longer, realistic file name costs the same: names are interned once per process and a
// token's range holds a pointer to the shared name, never a copy of its text.
void BM_LexConfigLongName(benchmark::State& state) {
  Lex(state, "policies/compute/instances.policy.vyr", true);
}
BENCHMARK(BM_LexConfigLongName)->Unit(benchmark::kMillisecond);

// Lexing against a one-byte-at-a-time table pass over the same text, alternately in one run
// (medians of the thread CPU time). `whole` makes the whole token list (LexConfig); otherwise
// the tokens are read through a window, as ParseConfig reads them (TokenStream). `cold` hands
// all free memory back to the kernel before each scan, so the token list lands on fresh pages.
double LexSeconds(const std::string& text, bool whole, bool cold) {
  namespace vs = ovpolicy::vyr::vyrsyntax;
  if (cold) malloc_trim(0);
  const double start = ovpolicy::bench::ThreadCpuSeconds();
  std::size_t tokens = 0;
  if (whole) {
    auto result = vs::LexConfig(text, "main.vyr", ovpolicy::vyr::kInitialPos);
    tokens = result.Tokens.size();
    benchmark::DoNotOptimize(result);
  } else {
    vs::TokenStream stream(text, "main.vyr", ovpolicy::vyr::kInitialPos, vs::ScanMode::Normal);
    vs::TokenVector window;
    while (!stream.Done()) {
      window.clear();
      stream.Fill(window, 4096);
      tokens += window.size();
    }
    benchmark::DoNotOptimize(stream.Diagnostics());
  }
  benchmark::DoNotOptimize(tokens);
  return ovpolicy::bench::ThreadCpuSeconds() - start;
}

void LexAgainstTable(benchmark::State& state, bool whole, bool cold) {
  static const std::string text = PolicyText(10 << 20);
  if (!cold) {
    // Keep freed memory in the heap between runs, as a process that reads many files does.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  ovpolicy::bench::PairedMedians(
      state, "lex", [&] { return LexSeconds(text, whole, cold); }, "table",
      [&] { return ovpolicy::bench::TablePassSeconds(text); });
  ovpolicy::bench::ReportAgainstTable(state, "lex", text.size());
}

void BM_LexConfigColdVsTablePass(benchmark::State& state) { LexAgainstTable(state, true, true); }
BENCHMARK(BM_LexConfigColdVsTablePass)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_LexConfigWarmVsTablePass(benchmark::State& state) { LexAgainstTable(state, true, false); }
BENCHMARK(BM_LexConfigWarmVsTablePass)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_LexStreamColdVsTablePass(benchmark::State& state) { LexAgainstTable(state, false, true); }
BENCHMARK(BM_LexStreamColdVsTablePass)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
