// Reports of the address, leak and undefined-behaviour sanitizers in a program's error output:
// a sanitized build writes them there and exits 1, which a case expecting a failure would
// otherwise take for the program's own exit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::casetest {

/// The first line of the first sanitizer report in `StderrText`, or nothing when it holds none.
/// Thread-safety: a pure function.
std::optional<std::string> SanitizerReport(std::string_view stderrText);

}  // namespace ovpolicy::casetest
