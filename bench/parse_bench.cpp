// Lexing and parsing a generated 10 MB policy-like file into a native-syntax tree.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/tree_parser.h"
#include "paired.h"

namespace {

// A policy set of many resource policies using the common constructs: references, calls,
// templates with interpolations and directives, for expressions, collections and heredocs.
const std::string& PolicySource() {
  static const std::string src = [] {
    std::string out;
    out.reserve(10u << 20);
    for (int i = 0; out.size() < (10u << 20); ++i) {
      std::string n = std::to_string(i);
      out += "resource_policy \"aws_instance\" \"small_" + n + "\" {\n";
      out += "  filter = attrs.tags[\"env\"] == \"prod\" && length(attrs.ebs_block_device) > " + n + "\n";
      out += "  locals {\n";
      out += "    names = [for v in attrs.list : upper(v) if v != null]\n";
      out += "    by_id = {for k, v in attrs.items : v.id => v...}\n";
      out += "    sizes = attrs.disks[*].size_gb\n";
      out += "  }\n";
      out += "  enforce {\n";
      out += "    condition = attrs.instance_type == \"t2.micro\" || contains([\"a\", \"b\", \"c\"], attrs.x) ? true : false\n";
      out += "    error_message = \"Instance ${attrs.id} (${i + 1}) must be small: %{ if local.strict }strict%{ else }lax%{ endif }.\"\n";
      out += "  }\n";
      out += "  limits = {\n    cpu = 2.5\n    memory = 1024 * 4\n    label = core::lower(\"X-${attrs.name}\")\n  }\n";
      out += "  doc = <<-EOT\n    Policy " + n + " checks\n      nested ${attrs.id}\n    EOT\n";
      out += "}\n\n";
    }
    return out;
  }();
  return src;
}

long ReadStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(in, line)) {
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  }
  return -1;
}

void Parse(benchmark::State& state, bool warm) {
  const std::string& src = PolicySource();
  std::size_t diagnostics = 0;
  if (!warm) {
    // Peak memory of one parse beyond what the process held before it: reset the high-water
    // mark, parse, read it again.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    long before = ReadStatusKb("VmRSS:");
    {
      auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
      benchmark::DoNotOptimize(r.File);
    }
    long peak = ReadStatusKb("VmHWM:");
    state.counters["source_MB"] = static_cast<double>(src.size()) / (1 << 20);
    state.counters["peak_over_source"] =
        static_cast<double>(peak - before) * 1024.0 / static_cast<double>(src.size());
  }
  if (warm) {
    // Keep freed memory in the heap, as a process that reads many files does: this measures
    // the scanner and the parser rather than the kernel faulting in fresh pages.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    benchmark::DoNotOptimize(r.File);
  }
  for (auto _ : state) {
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    diagnostics = r.Diags.size();
    benchmark::DoNotOptimize(r.File);
    // Freeing the tree is not part of lexing and parsing.
    state.PauseTiming();
    r = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
}

// Fresh memory for every parse (the first file a process reads).
void BM_ParseConfigColdMemory(benchmark::State& state) { Parse(state, false); }
BENCHMARK(BM_ParseConfigColdMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap memory reused between parses.
void BM_ParseConfigWarm(benchmark::State& state) { Parse(state, true); }
BENCHMARK(BM_ParseConfigWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// The parser alone over a whole token list (LexConfig's, made before the timed part); ParseConfig
// itself reads the tokens from a stream while they are scanned.
void BM_ParseTokensWarm(benchmark::State& state) {
  namespace vs = ovpolicy::vyr::vyrsyntax;
  const std::string& src = PolicySource();
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vs::LexResult lexed = vs::LexConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    vs::Peeker peeker(std::move(lexed.Tokens), false);
    state.ResumeTiming();
    vs::Parser parser(peeker);
    vs::TreeParser tree(parser);
    ovpolicy::vyr::Diagnostics diags;
    auto body = tree.ParseBody(vs::TokenEOF, diags);
    benchmark::DoNotOptimize(body);
    state.PauseTiming();
    nodes = peeker.TokenList.size();
    body.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["tokens"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ParseTokensWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// 10,000 small templates parsed on the main thread against the same on a worker thread: the
// stack test notes each thread's stack once, so the main thread (where learning the stack
// reads /proc/self/maps) costs no more than a worker.
double ParseSmallTemplates() {
  const double start = ovpolicy::bench::ThreadCpuSeconds();
  for (int i = 0; i < 10000; ++i) {
    auto r = ovpolicy::vyr::vyrsyntax::ParseTemplate("x", "t.vyr", ovpolicy::vyr::kInitialPos);
    benchmark::DoNotOptimize(r.Expr);
  }
  return ovpolicy::bench::ThreadCpuSeconds() - start;
}

void BM_ParseTemplateMainVsWorkerThread(benchmark::State& state) {
  ovpolicy::bench::PairedMedians(
      state, "main", ParseSmallTemplates, "worker", [] {
        double seconds = 0;
        std::thread([&] { seconds = ParseSmallTemplates(); }).join();
        return seconds;
      });
}
BENCHMARK(BM_ParseTemplateMainVsWorkerThread)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
