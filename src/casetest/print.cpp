/*
 * Writes ranges, multi-line texts and diagnostics as escaped lines of text. A diagnostic is a
 * numbered head line followed by its summary and detail, and the list form adds the indent and an
 * optional trailer line to each.
 */
#include "casetest/print.h"

#include "casetest/escape.h"

namespace ovpolicy::casetest {

std::string FormatRange(const vyr::Range& range) {
  // The closing parenthesis marks the end byte as exclusive: [3,7) covers bytes 3 to 6.
  return EscapeTextLine(range.String()) + " [" + std::to_string(range.Start.Byte) + "," +
         std::to_string(range.End.Byte) + ")";
}

std::vector<std::string> FormatText(std::string_view key, std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool first = true;
  // Splits at each line feed and keeps empty pieces, so "a\n" under the key "detail" gives
  // "detail: a" and then "  |". A final line feed thus stays visible in the output.
  while (true) {
    const std::size_t lf = text.find('\n', pos);
    const std::string_view line =
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    const std::string prefix = first ? std::string(key) + ":" : std::string("  |");
    out.push_back(line.empty() ? prefix : prefix + " " + EscapeTextLine(line));
    first = false;
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

std::vector<std::string> FormatDiagnostic(std::size_t number, const vyr::Diagnostic& diag) {
  std::string head = std::to_string(number) + ". ";
  switch (diag.Severity) {
    case vyr::DiagnosticSeverity::Error: head += "error"; break;
    case vyr::DiagnosticSeverity::Warning: head += "warning"; break;
    // An unknown severity is printed by its number rather than dropped.
    default: head += "invalid(" + std::to_string(static_cast<int>(diag.Severity)) + ")"; break;
  }
  head += " subject=" + (diag.Subject ? FormatRange(*diag.Subject) : std::string("none"));
  head += " context=" + (diag.Context ? FormatRange(*diag.Context) : std::string("none"));
  std::vector<std::string> out{head};
  for (std::string& l : FormatText("summary", diag.Summary)) out.push_back(std::move(l));
  for (std::string& l : FormatText("detail", diag.Detail)) out.push_back(std::move(l));
  return out;
}

std::vector<std::string> FormatDiagnostics(const vyr::Diagnostics& diags, std::string_view indent,
                                           const DiagnosticTrailer& trailer) {
  std::vector<std::string> out;
  std::size_t n = 0;
  for (const vyr::DiagnosticPtr& d : diags) {
    ++n;
    // A null entry still uses up its number, so later diagnostics keep their list positions; it
    // gets no trailer.
    if (!d) {
      out.push_back(std::string(indent) + std::to_string(n) + ". null diagnostic");
      continue;
    }
    for (std::string& l : FormatDiagnostic(n, *d)) out.push_back(std::string(indent) + l);
    if (trailer) out.push_back(std::string(indent) + trailer(*d));
  }
  return out;
}

}  // namespace ovpolicy::casetest
