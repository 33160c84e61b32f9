// Throughput of the legacy reader's native scanner and parser on a generated configuration
// file of about 1 MB (2,000 blocks), beside a plain byte loop over the same text.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "vyr1/parser/parser.h"
#include "vyr1/scanner/scanner.h"

namespace {

// A CLI-configuration-like source: labelled blocks, strings, lists, maps, comments, heredocs.
std::string ConfigText(int blocks) {
  // Every block has the same shape and differs only in its number, so the token mix stays constant
  // as the block count grows.
  std::string s;
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    s += "# mirror of host " + n + "\n";
    s += "provider_installation \"host" + n + ".example.com\" {\n";
    s += "  filesystem_mirror {\n";
    s += "    path    = \"/usr/share/ovpolicy/providers/" + n + "\"\n";
    s += "    include = [\"registry.example.com/*/*\", \"example.org/ns-" + n + "/name\"]\n";
    s += "    exclude = [\"example.org/other/*\"] // none of these\n";
    s += "  }\n";
    s += "  token    = \"abcdefghij.0123456789.\\u00e9\\t" + n + "\"\n";
    s += "  services = { \"providers.v1\" = \"/v1/providers/\", \"modules.v1\" = \"/v1/modules/\" }\n";
    s += "  retries  = " + n + "\n  timeout  = 1.5e1\n  enabled  = true\n";
    // The heredoc's closing marker is indented, and its body line ends in a full stop after the
    // number.
    s += "  note     = <<-EOT\n    Mirror " + n + ".\n  EOT\n";
    // Puts a block comment directly before a key, a ${host} interpolation inside a string and a
    // hexadecimal number in one line, then closes the outer block.
    s += "  /* helper */ args = [\"-v\", \"--host=${host}\", 0x1F]\n}\n";
  }
  return s;
}

// Built once on first use and shared by the three benchmarks, each of which fetches it before its
// timing loop.
const std::string& Text() {
  static const std::string text = ConfigText(2000);
  return text;
}

// The floor any reader pays: one pass over the bytes with a data-dependent step.
void BM_ByteLoop(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::uint64_t lines = 0, quotes = 0;
    for (const char c : text) {
      // The comparison adds 0 or 1, so counting needs no branch in the source.
      lines += c == '\n';
      quotes += c == '"';
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ByteLoop)->Unit(benchmark::kMicrosecond);

void BM_Scan(benchmark::State& state) {
  const std::string& text = Text();
  // Declared outside the loop so that the count of the last pass is still there for the counter
  // below. It is reset in each pass, so it reports tokens per scan and not a running total.
  std::size_t tokens = 0;
  for (auto _ : state) {
    ovpolicy::vyr1::scanner::Scanner sc(text);
    sc.Error = [](const ovpolicy::vyr1::token::Pos&, const std::string&) {};
    tokens = 0;
    while (sc.Scan().Type != ovpolicy::vyr1::token::Type::Eof) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMicrosecond);

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto file = ovpolicy::vyr1::parser::Parse(text);
    // Checked on every pass. SkipWithError only marks the run as failed, so the break is needed to
    // leave the loop.
    if (!file.ok()) {
      state.SkipWithError(file.error().Error().c_str());
      break;
    }
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // The exact text size, given so that the time per pass can be related to it.
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

}  // namespace
