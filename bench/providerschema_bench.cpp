// Provider configuration and registry reading: a 1 MB version listing decoded into releases
// (target: at most 5 ms), and a token lookup without a helper (target: at most 1 us).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/cliconfig/cli_config.h"
#include "internal/registry/registry.h"
#include "jsondoc/document.h"
#include "jsonscan/scanner.h"
#include "paired.h"

namespace ovpolicy::internal {
namespace {

// A listing of about 1 MB: releases with four platforms and extra keys.
std::string Listing() {
  std::string out = "{\"id\": \"acme/widget\", \"versions\": [";
  // The size is checked before a release is added, so the text passes 1 MiB (1,048,576 bytes) by
  // less than one entry, plus the closing brackets.
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i > 0) out.append(", ");
    // Splitting the counter by 100 gives each release a different version: 7 becomes "0.7.0" and
    // 257 becomes "2.57.0".
    out.append("{\"version\": \"")
        .append(std::to_string(i / 100))
        .append(".")
        .append(std::to_string(i % 100));
    out.append(
        ".0\", \"protocols\": [\"5.0\", \"6.0\"], \"platforms\": [{\"os\": \"linux\", \"arch\": "
        "\"amd64\"}, "
        "{\"os\": \"linux\", \"arch\": \"arm64\"}, {\"os\": \"darwin\", \"arch\": \"arm64\"}, "
        "{\"os\": \"windows\", \"arch\": \"amd64\"}]}");
  }
  return out + "]}";
}

void BM_ListingRead(benchmark::State& state) {
  const std::string doc = Listing();
  bench::PairedMedians(
      state, "listing",
      [&] {
        // The clock covers the parse and the conversion into releases. The returned difference is
        // computed before the locals are destroyed, so freeing the document and the vector is not
        // counted.
        const double t0 = bench::ThreadCpuSeconds();
        auto parsed = jsondoc::Parse(doc);
        std::vector<registry::ProviderVersion> versions;
        auto err = registry::ReadVersionListing(parsed.value(), versions);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(versions.data());
        return bench::ThreadCpuSeconds() - t0;
      },
      "tokens_only",
      [&] {
        // Scanning the same text without building a document or releases gives the floor to
        // compare the full read with.
        const double t0 = bench::ThreadCpuSeconds();
        jsonscan::Scanner s(doc);
        jsonscan::Token t;
        // Passing the count to DoNotOptimize gives the loop a used result, so the compiler can't
        // drop the scan.
        std::size_t n = 0;
        while (s.Next(t) && t.Kind != jsonscan::TokenKind::End) ++n;
        benchmark::DoNotOptimize(n);
        return bench::ThreadCpuSeconds() - t0;
      });
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ListingRead)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_TokenForHost(benchmark::State& state) {
  cliconfig::CLIConfig cfg;
  for (int i = 0; i < 20; ++i)
    cfg.Credentials.emplace("host" + std::to_string(i) + ".example", std::string("t"));
  // The host looked up is in this map only; none of the 20 entries above, "host0.example" to
  // "host19.example", matches it.
  cfg.LoginCredentials.emplace("login.example", std::string("from-file"));
  const std::string host = "login.example";
  for (auto _ : state) benchmark::DoNotOptimize(cfg.TokenForHost(host));
}
BENCHMARK(BM_TokenForHost);

}  // namespace
}  // namespace ovpolicy::internal
