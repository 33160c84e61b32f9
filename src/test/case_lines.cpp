/*
 * Prepares one coloured line template per case state up front, so that printing a case only picks
 * a template and fills in its name.
 */
#include "test/case_lines.h"

#include <string>

namespace ovpolicy::test {
namespace {

// The case name goes between these two pieces: `[bold]` opens before it and `[reset]` closes after
// it. A passing case "a" reads "   # a... pass" without the colours.
constexpr std::string_view kHead = "   [light_gray]#[reset] [bold]";
constexpr std::string_view kMiddle = "...[reset] ";

meta::streams::ColorTemplate lineOf(const meta::streams::Stream& out, std::string_view state) {
  return meta::streams::ColorTemplate(
      out.Formatter(), {std::string(kHead), std::string(kMiddle) + std::string(state)});
}

}  // namespace

CaseLines::CaseLines(const meta::streams::Stream& out)
    : color_(out.Formatter()),
      running_(lineOf(out, "[light_gray]running[reset]")),
      pass_(lineOf(out, "[green]pass[reset]")),
      deferred_(lineOf(out, "[yellow]deferred[reset]")),
      skipped_(lineOf(out, "[yellow]skipped (no policies evaluated)[reset]")),
      fail_(lineOf(out, "[red]fail[reset]")) {}

void CaseLines::Print(const meta::streams::Streams& streams, std::string_view name,
                      CaseLineState state) const {
  // Starting from the fail line means a state the switch does not list also prints as a failure.
  const meta::streams::ColorTemplate* line = &fail_;
  switch (state) {
    case CaseLineState::running: line = &running_; break;
    case CaseLineState::pass: line = &pass_; break;
    case CaseLineState::deferred: line = &deferred_; break;
    case CaseLineState::skipped: line = &skipped_; break;
    case CaseLineState::fail: break;
  }
  const std::string_view holes[] = {name};
  (void)streams.PrintOutput(*line, holes);
}

// The templates depend on the formatter they were built with, so all three of its settings must
// match.
bool CaseLines::MadeFor(const meta::streams::Stream& out) const {
  const meta::streams::ColorFormatter& f = out.Formatter();
  return f.Colors == color_.Colors && f.Disable == color_.Disable && f.Reset == color_.Reset;
}

}  // namespace ovpolicy::test
