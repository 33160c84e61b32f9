// Console output: colour markup expansion and word wrapping of 1 MB of text, each beside a plain
// byte copy of the same text measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "meta/streams/color.h"
#include "meta/streams/wrap.h"

namespace {

using ovpolicy::meta::streams::ColorFormatter;
using ovpolicy::meta::streams::WrapString;

constexpr std::size_t kSize = 1 << 20;

// Repeats `unit` up to 1 MiB.
std::string Fill(const std::string& unit) {
  std::string s;
  s.reserve(kSize + unit.size());
  while (s.size() < kSize) s += unit;
  s.resize(kSize);
  return s;
}

// Console output as the commands print it: result lines with markup, option names in brackets,
// long diagnostic sentences without line ends, and now and then a non-ASCII word.
const std::string& MarkupText() {
  static const std::string text = Fill(
      "[bold][green]Pass:[reset] resource_policy.avo_instance.tags [dim](0.3s)[reset]\n"
      "[bold][red]Fail:[reset] [bold]mandatory[reset] policy failed, see [--help] for the "
      "[underline]options[reset] of [cyan]ovpolicy test[reset]\n"
      "The condition of enforce block 2 evaluated to false: attrs.instance_type must be one of "
      "the allowed sizes and the tags map must name an owner, a cost centre and an "
      "environment; the value seen was \xE2\x80\x9Cm5.large\xE2\x80\x9D [1] [x].\n");
  return text;
}

// Prose wrapped by `Wordwrapln`: long lines with words of mixed lengths, a few line ends and
// escape sequences of expanded markup.
const std::string& WrapText() {
  static const std::string text = Fill(ColorFormatter{}.Color(
      "[bold]Error:[reset] The policy \"require_tags\" in policies/main.policy.vyr could not "
      "be evaluated, because the input \"environment\" has no value and no default; set it "
      "with -input=environment=prod or the variable OVPOLICY_INPUT_environment, or give the "
      "input block a default. Policies that refer to it were skipped.\n"
      "Acquiring schemas for 3 provider(s) declared in required_providers... "
      "stra\xC3\x9F"
      "e caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 done.\n"));
  return text;
}

void CopyBaseline(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string out(text.size(), '\0');
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MarkupCopyBaseline(benchmark::State& state) { CopyBaseline(state, MarkupText()); }
BENCHMARK(BM_MarkupCopyBaseline);

void BM_MarkupExpand(benchmark::State& state) {
  const std::string& text = MarkupText();
  const ColorFormatter color;
  for (auto _ : state) {
    std::string out = color.Color(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkupExpand);

void BM_WrapCopyBaseline(benchmark::State& state) { CopyBaseline(state, WrapText()); }
BENCHMARK(BM_WrapCopyBaseline);

void BM_Wrap(benchmark::State& state) {
  const std::string& text = WrapText();
  const auto limit = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string out = WrapString(text, limit);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Wrap)->Arg(78)->Arg(200);

}  // namespace
