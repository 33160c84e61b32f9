// `jsondecode`, `csvdecode` and `yamldecode` of about 1 MB each (and a YAML document that fails at
// the alias bound), called through their rows as an evaluation calls them, timed beside a table
// pass over the same bytes (paired.h): `*_ms` is the median per call, `*_fraction_of_table` how
// close the reader comes to the floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "paired.h"
#include "stdlib/stdlib.h"
#include "stdlib/yaml/documents_testing.h"
#include "value/function.h"
#include "value/value.h"

namespace {

namespace value = ovpolicy::value;
namespace stdlib = ovpolicy::stdlib;
namespace yaml = ovpolicy::stdlib::yaml;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ReportAgainstTable;
using ovpolicy::bench::TablePassSeconds;
using ovpolicy::bench::ThreadCpuSeconds;

constexpr std::size_t kSize = 1 << 20;

// An array of small objects, as a policy reads from a data file.
std::string JsonDocument() {
  std::string s = "[";
  for (int i = 0; s.size() < kSize; ++i) {
    if (i > 0) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"resource-" + std::to_string(i) +
         "\",\"tags\":[\"a\",\"b\"],\"size\":" + std::to_string(i * 1.5) + ",\"on\":true}";
  }
  return s + "]";
}

// Five columns, one of them quoted with a comma and a doubled quote.
std::string CsvDocument() {
  std::string s = "id,name,zone,note,size\n";
  for (int i = 0; s.size() < kSize; ++i) {
    s += std::to_string(i) + ",resource-" + std::to_string(i) + ",eu-west-1,\"a, \"\"b\"\"\"," +
         std::to_string(i * 3) + "\n";
  }
  return s;
}

// A block sequence of small mappings, the YAML form of the JSON document above.
std::string YamlDocument() {
  std::string s;
  for (int i = 0; s.size() < kSize; ++i) {
    s += "- id: " + std::to_string(i) + "\n  name: resource-" + std::to_string(i) +
         "\n  tags: [a, b]\n  size: " + std::to_string(i * 1.5) + "\n  enabled: true\n";
  }
  return s;
}

void Decode(benchmark::State& state, const char* row, const std::string& text,
            bool decodes = true) {
  stdlib::FunctionMap m;
  stdlib::AddStandardFunctions(m);
  const auto fn = m.at(row);
  const std::vector<value::TypedValue> args = {value::StringVal(text)};
  if (static_cast<bool>(fn->Call(args)) != decodes) {
    state.SkipWithError(decodes ? "the document did not decode" : "the document decoded");
    return;
  }
  PairedMedians(
      state, "decode",
      [&] {
        const double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(fn->Call(args));
        return ThreadCpuSeconds() - t0;
      },
      "table", [&] { return TablePassSeconds(text); });
  ReportAgainstTable(state, "decode", text.size());
}

void BM_JsonDecode1MB(benchmark::State& state) {
  Decode(state, "core::jsondecode", JsonDocument());
}
void BM_CsvDecode1MB(benchmark::State& state) { Decode(state, "core::csvdecode", CsvDocument()); }
void BM_YamlDecode1MB(benchmark::State& state) {
  Decode(state, "core::yamldecode", YamlDocument());
}
void BM_YamlAliasBound(benchmark::State& state) {
  // Nine levels of ten aliases: fails at the expansion bound.
  Decode(state, "core::yamldecode", yaml::testing::AliasBombDocument(9, 10), false);
}
BENCHMARK(BM_JsonDecode1MB)->Iterations(21);
BENCHMARK(BM_CsvDecode1MB)->Iterations(21);
BENCHMARK(BM_YamlDecode1MB)->Iterations(21);
BENCHMARK(BM_YamlAliasBound)->Iterations(21);

}  // namespace
