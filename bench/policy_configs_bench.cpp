// The policy file parsers and the graph they make: 100 files of one policy set holding 1,000
// resource policies (a filter and one enforce block each), 100 inputs and 100 set-level locals,
// prepared into one graph. Timed beside the syntax parse of the same files, in the same run; the
// counters are medians of the calling thread's CPU time in milliseconds.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "paired.h"
#include "policy/configs/policy_framework.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace cfg = ovpolicy::policy::configs;
namespace fw = ovpolicy::policy::runtime::framework;
using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

constexpr int kFiles = 100;
constexpr int kPoliciesPerFile = 10;

std::string FileText(int f) {
  std::string s =
      "input \"in" + std::to_string(f) + "\" {\n  type = string\n  default = \"x\"\n}\n";
  s += "locals {\n  l" + std::to_string(f) + " = \"${input.in" + std::to_string(f) + "}-v\"\n}\n";
  for (int p = 0; p < kPoliciesPerFile; ++p) {
    s += "resource_policy \"avo_s3_" + std::to_string(p) + "\" \"p" + std::to_string(f) + "\" {\n";
    s += "  filter = attrs.region == local.l" + std::to_string(f) + "\n";
    s += "  enforce {\n    condition = attrs.size < 10\n    error_message = \"too big\"\n  }\n}\n";
  }
  return s;
}

struct Corpus {
  std::vector<std::pair<std::string, std::string>> texts;  // path, source
};

const Corpus& TheCorpus() {
  static const Corpus c = [] {
    Corpus out;
    for (int f = 0; f < kFiles; ++f) {
      out.texts.emplace_back("policies/f" + std::to_string(f) + ".policy.vyr", FileText(f));
    }
    return out;
  }();
  return c;
}

fw::FileMap ParseAll() {
  fw::FileMap files;
  for (const auto& [path, text] : TheCorpus().texts) {
    auto parsed = ovpolicy::vyr::vyrsyntax::ParseConfig(text, path, ovpolicy::vyr::kInitialPos);
    fw::File file;
    file.Path = path;
    file.Name = path.substr(path.rfind('/') + 1);
    file.Content = parsed.File;
    file.PolicySetDirPath = "policies";
    files.emplace(std::move(file), parsed.File);
  }
  return files;
}

void BM_PrepareBesideSyntaxParse(benchmark::State& state) {
  const fw::FileMap files = ParseAll();
  PairedMedians(
      state, "prepare",
      [&] {
        const double start = ThreadCpuSeconds();
        cfg::PolicyFramework framework = cfg::NewPolicyFramework({});
        auto res = framework.Prepare(ovpolicy::trace::Context(), files);
        if (!res.Graph || res.Diags.HasErrors()) state.SkipWithError("the corpus has errors");
        benchmark::DoNotOptimize(res.Graph);
        return ThreadCpuSeconds() - start;
      },
      "syntax_parse",
      [&] {
        const double start = ThreadCpuSeconds();
        fw::FileMap parsed = ParseAll();
        benchmark::DoNotOptimize(parsed);
        return ThreadCpuSeconds() - start;
      });
}
BENCHMARK(BM_PrepareBesideSyntaxParse)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
