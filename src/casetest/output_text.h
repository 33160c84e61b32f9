// The text forms of output bytes in case expectations (program output, rendered boxes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "casetest/casefile.h"

namespace ovpolicy::casetest {

/// Texts replaced by placeholders in output: each `from` becomes `to`, longest first.
struct Placeholder {
  std::string From;
  std::string To;
};

/// Returns the lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> SplitLines(std::string_view text);

/// Returns the lines of a section (none when the section is absent).
std::vector<std::string> SectionLines(const Section* s);

/// Returns `text` with each placeholder's `from` replaced by its `to`, in list order.
std::string ApplyPlaceholders(std::string_view text, const std::vector<Placeholder>& placeholders);

/// Returns `line` (no line feed) in expectation form: a backslash written \\, ESC \x1b, other
/// controls and bytes that are not part of a character \xNN, a final space \x20, each local date
/// and time "YYYY/MM/DD hh:mm:ss" <DATETIME>, and the placeholders applied.
std::string ExpectationLine(std::string_view line, const std::vector<Placeholder>& placeholders);

/// Returns the expectation lines of output bytes: trailing empty lines are written <EMPTY> and a
/// last line without a line end gets <NOEOL>, so every byte of the output is compared.
std::vector<std::string> ExpectationLines(std::string_view bytes,
                                          const std::vector<Placeholder>& placeholders);

/// Returns `text` with every `<NAME>` of the placeholders put back (the reverse of the above).
std::string ExpandPlaceholders(std::string_view text, const std::vector<Placeholder>& placeholders);

}  // namespace ovpolicy::casetest
