// Diagnostic boxes: one 20-line box with three values, and PrintDiagnostics of 1,000 diagnostics
// to /dev/null, each beside a plain write of the same bytes measured in the same run; a test
// case's line expanded whole beside the same line from a template.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meta/streams/color_template.h"
#include "meta/streams/streams.h"
#include "meta/streams/wrap.h"
#include "stdlog/stderr.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace streams = ovpolicy::meta::streams;
namespace vyr = ovpolicy::vyr;
namespace value = ovpolicy::value;
using ovpolicy::policy::diagnostics::snippet::FileMap;

// A policy file of `n` resource policies, 22 lines each: a locals block of 17 lines and an
// enforce block whose condition refers to three variables.
std::string PolicySource(int n) {
  std::string src;
  for (int i = 0; i < n; ++i) {
    src += "resource_policy \"avo_instance\" \"p" + std::to_string(i) + "\" {\n  locals {\n";
    for (int j = 0; j < 15; ++j)
      src += "    l" + std::to_string(j) + " = \"value " + std::to_string(j) + "\"\n";
    src += "  }\n  enforce {\n";
    src += "    condition = attrs.size > local.limit && attrs.name != input.owner\n";
    src += "  }\n}\n";
  }
  return src;
}

constexpr int kLinesPerPolicy = 22;

struct Fixture {
  std::string src;
  std::shared_ptr<const vyr::File> file;
  std::shared_ptr<const vyr::EvalContext> ctx;
  vyr::ExpressionPtr expr;
};

const Fixture& Fix() {
  static const Fixture f = [] {
    Fixture f;
    f.src = PolicySource(1000);
    f.file = vyr::vyrsyntax::ParseConfig(f.src, "x", vyr::kInitialPos).File;
    vyr::EvalContext::VariableMap vars;
    vars["attrs"] =
        *value::ObjectVal({{"size", value::NumberIntVal(10)}, {"name", value::StringVal("web-1")}});
    vars["local"] = *value::ObjectVal({{"limit", value::NumberIntVal(8)}});
    vars["input"] = *value::ObjectVal({{"owner", value::StringVal("team-a")}});
    f.ctx = vyr::EvalContext::New(vars, vyr::EvalContext::FunctionMap{});
    // Three of the condition's references, so the box lists three values.
    f.expr = vyr::vyrsyntax::ParseExpression("attrs.size > local.limit && input.owner != \"\"", "e",
                                             vyr::kInitialPos)
                 .Expr;
    return f;
  }();
  return f;
}

// The diagnostic of policy `i` in file `name`: subject the condition, context the policy from
// its locals block to the end of its enforce block (20 lines).
vyr::DiagnosticPtr DiagOf(const std::string& name, int i) {
  const Fixture& f = Fix();
  const std::string key = "\"p" + std::to_string(i) + "\" {\n";
  const auto start = static_cast<std::int64_t>(f.src.find(key) + key.size());
  const auto cond = static_cast<std::int64_t>(f.src.find("attrs.size", start));
  const auto end = static_cast<std::int64_t>(f.src.find("  }\n}\n", cond) + 3);
  const std::int64_t line = static_cast<std::int64_t>(i) * kLinesPerPolicy;
  auto d = vyr::MakeDiagnostic(
      vyr::DiagError, "Invalid operand",
      "Unsuitable value for right operand: a number is required, and the policy cannot be "
      "evaluated until the input is set.",
      vyr::Range{name, {line + 20, 17, cond}, {line + 20, 70, cond + 53}},
      vyr::Range{name, {line + 2, 3, start}, {line + 21, 4, end}});
  d->Expression = f.expr;
  d->EvalContext = f.ctx;
  return d;
}

FileMap FilesNamed(const std::string& name) { return FileMap{{name, Fix().file}}; }

streams::Streams NullStreams(int fd) {
  return streams::Streams(streams::Stream(fd), streams::Stream(fd), {});
}

// Counts the numbered code lines ("   N: ...") and the value lines ("... is ...") of a box.
bool IsBoxOf20LinesAnd3Values(const std::string& box) {
  const std::string bar = "[red]\u2502[reset] ";
  int code = 0, values = 0;
  std::size_t pos = 0;
  while (pos < box.size()) {
    std::size_t nl = box.find('\n', pos);
    if (nl == std::string::npos) nl = box.size();
    std::string_view line(box.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.substr(0, bar.size()) == bar) line.remove_prefix(bar.size());
    if (line.find("[reset] is ") != std::string_view::npos) ++values;
    const std::size_t digits = line.find_first_not_of(' ');
    const std::size_t colon = line.find(": ");
    if (digits == std::string_view::npos || colon == std::string_view::npos || colon <= digits)
      continue;
    if (line.substr(digits, colon - digits).find_first_not_of("0123456789") ==
        std::string_view::npos)
      ++code;
  }
  return code == 20 && values == 3;
}

void BM_Box20Lines(benchmark::State& state) {
  const FileMap files = FilesNamed("box.policy.vyr");
  const vyr::DiagnosticPtr d = DiagOf("box.policy.vyr", 3);
  const streams::Streams s = NullStreams(STDERR_FILENO);
  if (!IsBoxOf20LinesAnd3Values(s.Diagnostic(*d, 78, files))) {
    state.SkipWithError("the box is not 20 code lines with 3 values");
    return;
  }
  for (auto _ : state) {
    std::string box = s.Diagnostic(*d, 78, files);
    benchmark::DoNotOptimize(box.data());
  }
}
BENCHMARK(BM_Box20Lines);

// The box as PrintDiagnostics writes it: rendered, expanded and wrapped again.
void BM_Box20LinesExpandedAndWrapped(benchmark::State& state) {
  const FileMap files = FilesNamed("box.policy.vyr");
  const vyr::DiagnosticPtr d = DiagOf("box.policy.vyr", 3);
  const streams::Streams s = NullStreams(STDERR_FILENO);
  const streams::ColorFormatter color;
  for (auto _ : state) {
    std::string out = streams::WrapString(color.Color(s.Diagnostic(*d, 78, files)), 78);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Box20LinesExpandedAndWrapped);

// 1,000 diagnostics of 1,000 policies. Warm: the snippets are cached after the first round;
// cold: every round names the file afresh, so every snippet is built.
vyr::Diagnostics ThousandDiags(const std::string& name) {
  vyr::Diagnostics diags;
  for (int i = 0; i < 1000; ++i) diags.Append(DiagOf(name, i));
  return diags;
}

int DevNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

void BM_Print1000Warm(benchmark::State& state) {
  const int fd = DevNull();
  const FileMap files = FilesNamed("warm.policy.vyr");
  const vyr::Diagnostics diags = ThousandDiags("warm.policy.vyr");
  const streams::Streams s = NullStreams(fd);
  for (auto _ : state) s.PrintDiagnostics(diags, files);
  ::close(fd);
}
BENCHMARK(BM_Print1000Warm)->Unit(benchmark::kMillisecond);

void BM_Print1000Cold(benchmark::State& state) {
  const int fd = DevNull();
  const streams::Streams s = NullStreams(fd);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "cold" + std::to_string(round++) + ".policy.vyr";
    const FileMap files = FilesNamed(name);
    const vyr::Diagnostics diags = ThousandDiags(name);
    state.ResumeTiming();
    s.PrintDiagnostics(diags, files);
  }
  ::close(fd);
}
BENCHMARK(BM_Print1000Cold)->Unit(benchmark::kMillisecond);

// The same bytes as 1,000 plain writes, without rendering.
void BM_Print1000WriteBaseline(benchmark::State& state) {
  const int fd = DevNull();
  const FileMap files = FilesNamed("base.policy.vyr");
  const vyr::Diagnostics diags = ThousandDiags("base.policy.vyr");
  const streams::Streams s = NullStreams(fd);
  const streams::ColorFormatter color;
  std::vector<std::string> boxes;
  for (const auto& d : diags)
    boxes.push_back(streams::WrapString(color.Color(s.Diagnostic(*d, 78, files)), 78));
  for (auto _ : state) {
    for (const std::string& b : boxes) benchmark::DoNotOptimize(ovpolicy::stdlog::WriteAll(fd, b));
  }
  ::close(fd);
}
BENCHMARK(BM_Print1000WriteBaseline)->Unit(benchmark::kMillisecond);

// A test case's running line, its markup expanded as a whole per print, beside the same line
// from a template whose fixed markup was expanded once.
constexpr const char* kCaseHead = "   [light_gray]#[reset] [bold]";
constexpr const char* kCaseTail = "...[reset] [light_gray]running[reset]";
constexpr const char* kCaseName = "resource.example_bucket.case_1234";

void BM_CaseLineExpandedWhole(benchmark::State& state) {
  const streams::ColorFormatter color;
  for (auto _ : state) {
    std::string line = std::string(kCaseHead) + kCaseName + kCaseTail;
    benchmark::DoNotOptimize(color.Color(line));
  }
}
BENCHMARK(BM_CaseLineExpandedWhole);

void BM_CaseLineFromTemplate(benchmark::State& state) {
  const streams::ColorTemplate line(streams::ColorFormatter{}, {kCaseHead, kCaseTail});
  const std::string_view holes[] = {kCaseName};
  for (auto _ : state) benchmark::DoNotOptimize(line.Expand(holes));
}
BENCHMARK(BM_CaseLineFromTemplate);

}  // namespace
