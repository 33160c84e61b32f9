// Throughput of NFC and cluster counting on ASCII and mixed text.
#include <string>

#include <benchmark/benchmark.h>

#include "unicode/grapheme.h"
#include "unicode/nfc.h"

namespace {

// Appends whole units, so the result may run past `bytes` but ends on a unit boundary; `unit` must
// not be empty, or the loop would not end.
std::string Repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s.append(unit);
  return s;
}

void BM_NfcAscii(benchmark::State& state) {
  const std::string text = Repeat("resource \"avo_instance\" \"web\" {\n", 1 << 16);
  for (auto _ : state) benchmark::DoNotOptimize(ovpolicy::unicode::Nfc(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NfcAscii);

void BM_GraphemeCountMixed(benchmark::State& state) {
  // Precomposed é, e plus a combining accent, and a four-byte emoji: 26 bytes a unit, so 2,521
  // units make 65,546 bytes.
  const std::string text = Repeat("caf\xC3\xA9 e\xCC\x81 \xF0\x9F\x98\x80 ascii text ", 1 << 16);
  for (auto _ : state) benchmark::DoNotOptimize(ovpolicy::unicode::GraphemeCount(text));
  // Uses the real text size, which exceeds 1 << 16 here.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GraphemeCountMixed);

}  // namespace
