// Printing many diagnostics of one file: a file of N resource policies and one diagnostic per
// policy, printed to /dev/null with every snippet built afresh (the file is named anew for each
// round). Each box looks up the block around its subject for the context line, so the cost per
// box must not grow with N: BM_Scaling prints 5,000 and 60,000 boxes side by side and reports
// the scaling exponent log(t60k / t5k) / log(12), 1.0 for a linear cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "meta/streams/streams.h"
#include "paired.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace streams = ovpolicy::meta::streams;
namespace vyr = ovpolicy::vyr;
using ovpolicy::policy::diagnostics::snippet::FileMap;

constexpr int kLinesPerPolicy = 5;
constexpr std::string_view kCondition = "attrs.size > 1";

// `n` resource policies of five lines, each with one condition.
std::string PolicySource(int n) {
  std::string src;
  for (int i = 0; i < n; ++i) {
    src += "resource_policy \"example_thing\" \"p" + std::to_string(i) + "\" {\n  enforce {\n";
    src += "    condition = " + std::string(kCondition) + "\n  }\n}\n";
  }
  return src;
}

struct Parsed {
  std::string src;
  std::shared_ptr<const vyr::File> file;
};

// The parsed file of `n` policies, made once per size.
const Parsed& FileOf(int n) {
  static std::map<int, Parsed> files;
  auto [it, fresh] = files.try_emplace(n);
  if (fresh) {
    it->second.src = PolicySource(n);
    it->second.file = vyr::vyrsyntax::ParseConfig(it->second.src, "x", vyr::kInitialPos).File;
  }
  return it->second;
}

// One diagnostic per policy of `p`, its subject the condition, in a file called `name`.
vyr::Diagnostics DiagsOf(const Parsed& p, const std::string& name) {
  vyr::Diagnostics diags;
  std::int64_t line = 4;
  for (std::size_t at = p.src.find(kCondition); at != std::string::npos;
       at = p.src.find(kCondition, at + 1), line += kLinesPerPolicy) {
    const auto start = static_cast<std::int64_t>(at);
    const auto len = static_cast<std::int64_t>(kCondition.size());
    diags.Append(
        vyr::MakeDiagnostic(vyr::DiagError, "Unsupported attribute",
                            "This object does not have an attribute named \"size\".",
                            vyr::Range{name, {line, 17, start}, {line, 17 + len, start + len}}));
  }
  return diags;
}

// The thread CPU seconds of printing the boxes of `n` policies under a name not used before.
double PrintSeconds(int n, int fd) {
  static int round = 0;
  const Parsed& p = FileOf(n);
  const std::string name = "scale" + std::to_string(round++) + ".policy.vyr";
  const FileMap files{{name, p.file}};
  const vyr::Diagnostics diags = DiagsOf(p, name);
  const streams::Streams s{streams::Stream(fd), streams::Stream(fd), {}};
  const double start = ovpolicy::bench::ThreadCpuSeconds();
  s.PrintDiagnostics(diags, files);
  return ovpolicy::bench::ThreadCpuSeconds() - start;
}

int DevNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

// The boxes of N policies of one file; the time per box is the figure to compare across N.
void BM_PrintOneFile(benchmark::State& state) {
  const int fd = DevNull();
  const int n = static_cast<int>(state.range(0));
  if (DiagsOf(FileOf(n), "check").size() != static_cast<std::size_t>(n)) {
    state.SkipWithError("not one diagnostic per policy");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const double secs = PrintSeconds(n, fd);
    state.SetIterationTime(secs);
    total += secs;
  }
  state.counters["us_per_box"] =
      total * 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(n));
  ::close(fd);
}
BENCHMARK(BM_PrintOneFile)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(60000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// 5,000 and 60,000 boxes alternately in each iteration; the exponent from the medians.
void BM_Scaling(benchmark::State& state) {
  const int fd = DevNull();
  ovpolicy::bench::PairedMedians(
      state, "n5k", [&] { return PrintSeconds(5000, fd); }, "n60k",
      [&] { return PrintSeconds(60000, fd); });
  const double ratio = state.counters["ratio"];
  state.counters["exponent"] = ratio > 0 ? std::log(1.0 / ratio) / std::log(12.0) : 0.0;
  ::close(fd);
}
BENCHMARK(BM_Scaling)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
