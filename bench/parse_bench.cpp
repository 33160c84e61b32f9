// Lexing and parsing a generated 10 MB policy-like file into a native-syntax tree.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arena/chunk_cache.h"
#include "paired.h"
#include "peak_heap.h"
#include "policy_source.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace {

// The 10 MB policy set every parse benchmark reads.
const std::string& PolicySource() {
  static const std::string src = ovpolicy::bench::PolicySource(10u << 20);
  return src;
}

// The minor page faults this thread has taken so far.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Keeps freed memory for reuse, as a process that reads many files does: the heap keeps what
// is freed, and so does the cache of freed arena pages, so that a measurement sees the scanner
// and the parser rather than the kernel faulting in and zeroing fresh pages.
void KeepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ovpolicy::arena::SetHugePageCacheBytes(std::size_t{1} << 30);
}

void Parse(benchmark::State& state, bool warm) {
  const std::string& src = PolicySource();
  std::size_t diagnostics = 0;
  if (!warm) {
    // Peak heap use of one parse (the tree is alive at the peak), counted by the allocation
    // functions below, so every repetition measures the same.
    const std::int64_t peak = ovpolicy::bench::PeakHeapBytes([&] {
      auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
      benchmark::DoNotOptimize(r.File);
    });
    state.counters["source_MB"] = static_cast<double>(src.size()) / (1 << 20);
    state.counters["peak_over_source"] =
        static_cast<double>(peak) / static_cast<double>(src.size());
  }
  if (warm) {
    KeepFreedMemory();
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    benchmark::DoNotOptimize(r.File);
  }
  long faults = 0;
  for (auto _ : state) {
    const long faultsBefore = MinorFaults();
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    faults += MinorFaults() - faultsBefore;
    diagnostics = r.Diags.size();
    benchmark::DoNotOptimize(r.File);
    // Freeing the tree is not part of lexing and parsing.
    state.PauseTiming();
    r = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["diagnostics"] = static_cast<double>(diagnostics);
  // Page faults taken while parsing, per parse: fresh memory costs one per page touched.
  state.counters["faults_per_parse"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations());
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
  KeepFreedMemory();
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vs::LexResult lexed = vs::LexConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    vs::Peeker peeker(std::move(lexed.Tokens), lexed.Source, false);
    state.ResumeTiming();
    std::shared_ptr<vs::Body> body;
    {
      vs::Parser parser(peeker);
      vs::TreeParser tree(parser);
      ovpolicy::vyr::Diagnostics diags;
      // The tree outlives its parser, as ParseConfig's does; freeing it is not timed.
      body = tree.Share(tree.ParseBody(vs::TokenEOF, diags));
      benchmark::DoNotOptimize(body);
    }
    state.PauseTiming();
    nodes = peeker.TokenList.size();
    body.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
  state.counters["tokens"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ParseTokensWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// ParseConfig against a one-byte-at-a-time table pass over the same text, alternately in one
// run (medians of the thread CPU time): warm memory (freed memory kept in the heap) and cold
// (everything free handed back to the kernel before each parse, so the tree lands on fresh
// pages). The peak heap use of one parse is set beside them.
double ParseSeconds(bool cold) {
  const std::string& src = PolicySource();
  if (cold) {
    ovpolicy::arena::ReleaseCachedChunks();
    malloc_trim(0);
    ovpolicy::arena::ReleaseCachedHugePages();
  }
  const double start = ovpolicy::bench::ThreadCpuSeconds();
  auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
  benchmark::DoNotOptimize(r.File);
  const double seconds = ovpolicy::bench::ThreadCpuSeconds() - start;
  if (!r.Diags.empty()) std::abort();
  return seconds;
}

void ParseAgainstTable(benchmark::State& state, bool cold) {
  const std::string& src = PolicySource();
  if (!cold) KeepFreedMemory();
  const std::int64_t peak = ovpolicy::bench::PeakHeapBytes([&] {
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    benchmark::DoNotOptimize(r.File);
  });
  ovpolicy::bench::PairedMedians(
      state, "parse", [&] { return ParseSeconds(cold); }, "table",
      [&] { return ovpolicy::bench::TablePassSeconds(src); });
  ovpolicy::bench::ReportAgainstTable(state, "parse", src.size());
  state.counters["peak_over_source"] = static_cast<double>(peak) / static_cast<double>(src.size());
}

void BM_ParseConfigColdVsTablePass(benchmark::State& state) { ParseAgainstTable(state, true); }
BENCHMARK(BM_ParseConfigColdVsTablePass)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_ParseConfigWarmVsTablePass(benchmark::State& state) { ParseAgainstTable(state, false); }
BENCHMARK(BM_ParseConfigWarmVsTablePass)->Unit(benchmark::kMillisecond)->Iterations(7);

// One small policy file as `ovpolicy validate` reads by the thousand (the generated file of
// validate_bench: three resource policies, about 0.7 KB).
std::string SmallPolicySource() {
  std::string out;
  for (int p = 0; p < 3; ++p) {
    const std::string n = std::to_string(p);
    out.append("resource_policy \"example_type_").append(n).append("\" \"policy_").append(n);
    out.append("\" {\n  filter = attrs.enabled\n  enforce {\n");
    out.append(
        "    condition = attrs.name != \"\" && attrs.size < 100 && core::length(attrs.zones) > "
        "0\n");
    out.append("    error_message = \"resource ${attrs.name} breaks policy ")
        .append(n)
        .append("\"\n");
    out.append("  }\n}\n");
  }
  return out;
}

// `files` small files parsed on one thread, every tree kept, as a directory read keeps them,
// then all freed together: the thread CPU time per file (the median over the iterations, each
// after the trees of the one before were freed) and the memory the trees hold (heap and mapped
// chunks, counted by the allocation functions below) per source byte.
void ParseSmallFilesKept(benchmark::State& state, int files) {
  const std::string src = SmallPolicySource();
  std::vector<double> perFile;
  double kept = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<const ovpolicy::vyr::File>> trees;
    trees.reserve(files);
    const double start = ovpolicy::bench::ThreadCpuSeconds();
    for (int i = 0; i < files; ++i) {
      auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(
          src, std::string("p").append(std::to_string(i)).append(".policy.vyr"),
          ovpolicy::vyr::kInitialPos);
      if (!r.Diags.empty()) std::abort();
      trees.push_back(std::move(r.File));
    }
    perFile.push_back((ovpolicy::bench::ThreadCpuSeconds() - start) / files);
    state.PauseTiming();
    trees.clear();
    // The memory held with all trees alive, from an empty cache of freed chunks.
    ovpolicy::arena::ReleaseCachedChunks();
    const ovpolicy::bench::HeapUse use = ovpolicy::bench::MeasureHeap([&] {
      for (int i = 0; i < files; ++i) {
        auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(
            src, std::string("p").append(std::to_string(i)).append(".policy.vyr"),
            ovpolicy::vyr::kInitialPos);
        trees.push_back(std::move(r.File));
      }
    });
    kept = static_cast<double>(use.Held) / files;
    trees.clear();
    state.ResumeTiming();
  }
  std::sort(perFile.begin(), perFile.end());
  state.counters["source_bytes"] = static_cast<double>(src.size());
  state.counters["us_per_file"] = perFile[perFile.size() / 2] * 1e6;
  state.counters["kept_bytes_per_file"] = kept;
  state.counters["kept_over_source"] = kept / static_cast<double>(src.size());
}
void BM_ParseSmallFilesKept(benchmark::State& state) { ParseSmallFilesKept(state, 1000); }
BENCHMARK(BM_ParseSmallFilesKept)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same for 100 files, as a small policy directory holds.
void BM_Parse100SmallFilesKept(benchmark::State& state) { ParseSmallFilesKept(state, 100); }
BENCHMARK(BM_Parse100SmallFilesKept)->Unit(benchmark::kMillisecond)->Iterations(21);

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
  ovpolicy::bench::PairedMedians(state, "main", ParseSmallTemplates, "worker", [] {
    double seconds = 0;
    std::thread([&] { seconds = ParseSmallTemplates(); }).join();
    return seconds;
  });
}
BENCHMARK(BM_ParseTemplateMainVsWorkerThread)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
