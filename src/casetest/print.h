// Canonical one-item-per-line text forms of ranges and diagnostics for case files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/range.h"

namespace ovpolicy::casetest {

/// The file name of a case's native-syntax input.
inline constexpr std::string_view kCaseFilename = "t.vyr";
/// The file name of a case's JSON-form input.
inline constexpr std::string_view kCaseJsonFilename = "t.json";

/// Returns "FILE:L,C1-C2 [B1,B2)" or "FILE:L1,C1-L2,C2 [B1,B2)".
std::string FormatRange(const vyr::Range& range);

/// Returns "KEY: TEXT" (just "KEY:" for empty text); every further line of a multi-line text
/// follows on its own line as "  | LINE" (or "  |" when empty). Text is written exactly, except
/// controls other than tab and bytes that are not part of a character, which become \xNN.
std::vector<std::string> FormatText(std::string_view key, std::string_view text);

/// Returns the lines of one diagnostic: "N. error|warning|invalid(S) subject=RANGE|none
/// context=RANGE|none", then its summary and detail as `FormatText` writes them.
std::vector<std::string> FormatDiagnostic(std::size_t number, const vyr::Diagnostic& diag);

/// What follows each diagnostic in a list: a line of its own form (policy extras, the
/// expression and context it came from), or nothing when null.
using DiagnosticTrailer = std::function<std::string(const vyr::Diagnostic&)>;

/// Returns the lines of every diagnostic of the list, numbered from 1, in list order, each
/// followed by its trailer line, every line behind `indent`.
std::vector<std::string> FormatDiagnostics(const vyr::Diagnostics& diags,
                                           std::string_view indent = "",
                                           const DiagnosticTrailer& trailer = nullptr);

}  // namespace ovpolicy::casetest
