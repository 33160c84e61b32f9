#include "casetest/ov/sanitizer_report.h"

#include <algorithm>
#include <array>

namespace ovpolicy::casetest {

std::optional<std::string> SanitizerReport(std::string_view stderrText) {
  // The headline each sanitizer starts a report with; a source line of the program's own
  // diagnostics never holds one of them.
  static constexpr std::array<std::string_view, 3> kMarkers = {
      "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "};
  std::size_t first = std::string_view::npos;
  for (std::string_view marker : kMarkers) first = std::min(first, stderrText.find(marker));
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t start = stderrText.rfind('\n', first);
  const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
  const std::size_t end = stderrText.find('\n', first);
  return std::string(stderrText.substr(from, end == std::string_view::npos ? end : end - from));
}

}  // namespace ovpolicy::casetest
