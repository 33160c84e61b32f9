// Throughput of the legacy reader on a generated CLI configuration of about 1 MB (2,000
// blocks), in the native syntax and in the JSON form, beside a plain byte loop over the same
// text for scale.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "vyr1/json/scanner.h"
#include "vyr1/parse.h"
#include "vyr1/scanner/scanner.h"

namespace {

// Each of the four block kinds turns up 500 times. At about 500 bytes a block this makes roughly 1
// MB, and Json() also uses the count to find the last member, which takes no comma.
constexpr int kBlocks = 2000;

// One of four block kinds per index, each about 500 bytes.
// A free-text attribute that brings each block to about 500 bytes.
std::string Note(int i) { return "note " + std::to_string(i) + ": " + std::string(130, 'n'); }

// The kind comes from i % 4 and the index goes into labels and values, so block 5 is a
// credentials_helper labelled "helper5". Every kind ends with a blank line, which lets Native()
// join the blocks with no separator of its own.
std::string NativeBlock(int i) {
  const std::string n = std::to_string(i);
  // The note carries its own indent and newline, so it can be spliced in as a whole line. The
  // default kind nests it one level deeper and puts two more spaces in front of it.
  const std::string note = "  note = \"" + Note(i) + "\"\n";
  switch (i % 4) {
    // This is the one native kind with a comment line, and nearly all of its size is in two long
    // strings that a scanner crosses as single tokens.
    case 0:
      return "# Credentials for registry " + n + ".\ncredentials \"registry-" + n +
             ".example.com\" {\n" + note + "  token = \"tok" + n + "-" + std::string(360, 'x') +
             "\"\n}\n\n";
    case 1:
      return "credentials_helper \"helper" + n + "\" {\n" + note +
             "  args = [\"--profile\", \"team-" + n +
             "\", \"--region\", \"eu-west-1\", \"--cache\", \"/var/cache/helper/" + n +
             "\", \"--timeout\", \"30s\", \"--retries\", \"3\", \"--log-level\", \"info\", "
             "\"--endpoint\", \"https://auth.example.com/v1/tokens/issue\", \"--audience\", "
             "\"registry\", \"--scope\", \"read:providers\", \"--format\", \"json\", "
             "\"--no-color\"]\n}\n\n";
    case 2:
      return "host \"mirror-" + n + ".example.com\" {\n" + note +
             "  services = {\n    \"providers.v1\" = "
             "\"https://mirror-" +
             n +
             ".example.com/v1/providers/\"\n    \"modules.v1\" = "
             "\"https://mirror-" +
             n +
             ".example.com/v1/modules/\"\n    \"login.v1\" = "
             "\"https://auth.example.com/oauth/authorize?client=" +
             n + "\"\n    \"state.v2\" = \"https://state.example.com/api/v2/state/\"\n  }\n}\n\n";
    // Remainder 3 lands here, since the callers count up from 0. The block has no label and holds
    // three nested blocks, so it exercises nesting rather than long strings.
    default:
      return "provider_installation {\n  filesystem_mirror {\n  " + note +
             "    path    = \"/usr/share/providers/" + n +
             "\"\n    include = [\"registry.example.com/ns" + n +
             "/*\", \"registry.example.com/core/*\"]\n  }\n  network_mirror {\n    url     = "
             "\"https://providers.example.com/" +
             n +
             "/\"\n    exclude = [\"registry.example.com/"
             "legacy/*\", \"registry.example.com/beta/*\"]\n  }\n  direct {\n    exclude = "
             "[\"registry.example.com/ns" +
             n + "/*\"]\n  }\n}\n\n";
  }
}

// Returns one member of the root object with no trailing comma or newline, because only Json()
// knows whether another member follows. The four keys repeat, so "credentials" appears 500 times
// in the same object, and the text parses only if the reader accepts duplicate keys.
std::string JsonBlock(int i) {
  const std::string n = std::to_string(i);
  const std::string note = "\"note\": \"" + Note(i) + "\", ";
  switch (i % 4) {
    case 0:
      // The filler is 30 characters longer than in the native form, which has a comment line that
      // JSON has no place for.
      return "  \"credentials\": {\"registry-" + n + ".example.com\": {" + note +
             "\"token\": \"tok" + n + "-" + std::string(390, 'x') + "\"}}";
    case 1:
      return "  \"credentials_helper\": {\"helper" + n + "\": {" + note +
             "\"args\": [\"--profile\", \"team-" + n +
             "\", \"--region\", \"eu-west-1\", \"--cache\", \"/var/cache/helper/" + n +
             "\", \"--timeout\", \"30s\", \"--retries\", \"3\", \"--log-level\", \"info\", "
             "\"--endpoint\", \"https://auth.example.com/v1/tokens/issue\", \"--audience\", "
             "\"registry\", \"--scope\", \"read:providers\", \"--format\", \"json\", "
             "\"--no-color\"]}}";
    case 2:
      return "  \"host\": {\"mirror-" + n + ".example.com\": {" + note +
             "\"services\": {\"providers.v1\": "
             "\"https://mirror-" +
             n +
             ".example.com/v1/providers/\", \"modules.v1\": "
             "\"https://mirror-" +
             n +
             ".example.com/v1/modules/\", \"login.v1\": "
             "\"https://auth.example.com/oauth/authorize?client=" +
             n + "\", \"state.v2\": \"https://state.example.com/api/v2/state/\"}}}";
    default:
      return "  \"provider_installation\": {\n    \"filesystem_mirror\": {" + note +
             "\"path\": "
             "\"/usr/share/providers/" +
             n + "\", \"include\": [\"registry.example.com/ns" + n +
             "/*\", \"registry.example.com/core/*\"]},\n    \"network_mirror\": {\"url\": "
             "\"https://providers.example.com/" +
             n +
             "/\", \"exclude\": [\"registry.example.com/"
             "legacy/*\", \"registry.example.com/beta/*\"]},\n    \"direct\": {\"exclude\": "
             "[\"registry.example.com/ns" +
             n + "/*\"]}\n  }";
  }
}

// The text is built on the first call and kept for the whole run. Callers take the reference
// before their timing loop, so the cost of building it is never measured.
const std::string& Native() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < kBlocks; ++i) s += NativeBlock(i);
    return s;
  }();
  return text;
}

const std::string& Json() {
  static const std::string text = [] {
    std::string s = "{\n";
    // JSON allows no comma after the last member. At i = 1999 the test 2000 < 2000 is false, so
    // that member gets a bare newline.
    for (int i = 0; i < kBlocks; ++i) s += JsonBlock(i) + (i + 1 < kBlocks ? ",\n" : "\n");
    return s + "}\n";
  }();
  return text;
}

// The floor: one pass that looks at every byte.
void ByteLoop(benchmark::State& state, const std::string& text) {
  // Records the real size of the generated text, as the 1 MB figure is only approximate.
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // A newline adds 1 instead of its byte value 10, so the sum depends on a comparison for every
    // byte as well as on the byte itself.
    for (unsigned char c : text) sum += c == '\n' ? 1 : c;
    // Without this the sum would be unused and the compiler could drop the whole loop.
    benchmark::DoNotOptimize(sum);
  }
  // The library divides this total by the measured time to print bytes per second, so it must
  // cover all iterations and is set after the loop.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ByteLoopNative(benchmark::State& state) { ByteLoop(state, Native()); }
void BM_ByteLoopJson(benchmark::State& state) { ByteLoop(state, Json()); }

void BM_ScanNative(benchmark::State& state) {
  const std::string& text = Native();
  for (auto _ : state) {
    // A scanner is used up once it reaches the end, so each iteration builds a new one and the
    // timing includes that construction.
    ovpolicy::vyr1::scanner::Scanner sc(text);
    // The handler discards what it is given, so the loop below ends only at the Eof token.
    sc.Error = [](const ovpolicy::vyr1::token::Pos&, std::string_view) {};
    // Counts the tokens before Eof, not Eof itself. Passing the count to DoNotOptimize keeps the
    // scan from being removed as unused work.
    std::size_t n = 0;
    while (sc.Scan().Type != ovpolicy::vyr1::token::Type::Eof) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScanJson(benchmark::State& state) {
  const std::string& text = Json();
  for (auto _ : state) {
    // Same shape as BM_ScanNative, but with the JSON scanner and its own position and token types,
    // so the two results can be compared directly.
    ovpolicy::vyr1::json::Scanner sc(text);
    sc.Error = [](const ovpolicy::vyr1::json::Pos&, std::string_view) {};
    std::size_t n = 0;
    while (sc.Scan().Type != ovpolicy::vyr1::json::Type::EOF_) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both syntaxes go through the same parse() call, which receives nothing but the text and so has
// to tell them apart itself.
void Parse(benchmark::State& state, const std::string& text) {
  // One untimed parse checks the generated text first, so that a broken generator shows up as an
  // error instead of as the speed of a failing parse.
  if (!ovpolicy::vyr1::parse(text).ok()) state.SkipWithError("the generated text does not parse");
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so the figure covers building the file
    // and freeing it.
    auto file = ovpolicy::vyr1::parse(text);
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseNative(benchmark::State& state) { Parse(state, Native()); }
void BM_ParseJson(benchmark::State& state) { Parse(state, Json()); }

// Registration order is report order: the byte loop leads each group of three, with the scan and
// the full parse of the same text below it.
BENCHMARK(BM_ByteLoopNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteLoopJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

}  // namespace
