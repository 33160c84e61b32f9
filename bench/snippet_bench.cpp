// Source snippets of diagnostics: a cached snippet against one built from a fresh range.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "policy/diagnostics/snippet/snippet.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

using ovpolicy::policy::diagnostics::snippet::FileMap;
using ovpolicy::policy::diagnostics::snippet::Snippet;
namespace vyr = ovpolicy::vyr;

constexpr const char* kName = "bench.policy.vyr";

// A policy file of `n` resource policies, about 6 lines each.
std::string PolicySource(int n) {
  std::string src;
  for (int i = 0; i < n; ++i) {
    src += "resource_policy \"avo_instance\" \"p" + std::to_string(i) + "\" {\n";
    src += "  enforce {\n";
    src += "    condition    = attrs.instance_type == \"t3.micro\"\n";
    src += "    info_message = \"instance type must be t3.micro\"\n";
    src += "  }\n}\n";
  }
  return src;
}

const FileMap& Files() {
  static const FileMap files = [] {
    static const std::string src = PolicySource(2000);
    auto parsed = vyr::vyrsyntax::ParseConfig(src, kName, vyr::kInitialPos);
    FileMap m;
    m[kName] = parsed.File;
    return m;
  }();
  return files;
}

// A diagnostic whose subject is `len` bytes at `start` of the last policy and whose context is
// that policy's enforce block.
vyr::Diagnostic DiagAt(std::int64_t start, std::int64_t len, std::int64_t ctxShift = 0) {
  const std::string& src = Files().at(kName)->Bytes;
  const auto block = static_cast<std::int64_t>(src.rfind("  enforce {")) - ctxShift;
  vyr::Range subj{kName, {11997, 5, start}, {11997, 5 + len, start + len}};
  vyr::Range ctx{kName, {11996, 3, block}, {11999, 4, block + 100}};
  return vyr::Diagnostic(vyr::DiagError, "Boom", "", subj, ctx);
}

void BM_SnippetCached(benchmark::State& state) {
  const std::string& src = Files().at(kName)->Bytes;
  const auto at = static_cast<std::int64_t>(src.rfind("attrs.instance_type"));
  const vyr::Diagnostic diag = DiagAt(at, 19);
  benchmark::DoNotOptimize(Snippet(diag, Files()));
  for (auto _ : state) benchmark::DoNotOptimize(Snippet(diag, Files()));
}
BENCHMARK(BM_SnippetCached)->Threads(1)->Threads(4);

// Each iteration asks for a range not seen before, so the file is scanned every time.
void BM_SnippetUncached(benchmark::State& state) {
  const std::string& src = Files().at(kName)->Bytes;
  const auto at = static_cast<std::int64_t>(src.rfind("attrs.instance_type"));
  static std::int64_t round = 0;  // kept across runs so that every key stays new
  for (auto _ : state) {
    ++round;
    // Subject lengths 1..19, and the context one byte wider after each cycle of lengths.
    benchmark::DoNotOptimize(Snippet(DiagAt(at, 1 + round % 19, round / 19), Files()));
  }
}
BENCHMARK(BM_SnippetUncached)->Iterations(2000);

}  // namespace
