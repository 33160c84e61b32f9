// Text checks of the cli mode's workspace cases: standard output without colour sequences, log
// lines without their times and process ids, and snippets that must occur in order in
// normalised standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::casetest {

/// `text` without SGR sequences (ESC "[" parameters "m").
std::string StripSgr(std::string_view text);

/// `text` without SGR sequences and box-drawing characters, every run of white space one space,
/// trimmed.
std::string NormaliseForSnippets(std::string_view text);

/// `text` with each line of the structured logger made repeatable: its leading time (date, "T",
/// time with milliseconds, "Z" or a zone offset) becomes "<LOGTIME>" and the value of every
/// " id=" and " pid=" pair "<PID>". Other lines are unchanged.
std::string NormaliseLogLines(std::string_view text);

/// `text` with the time a failed connection took, as the HTTP transport words it
/// ("Failed to connect to HOST port N after 12 ms: "), written "after <MS> ms": it depends on the
/// machine's load, not on the program.
std::string HideConnectTimes(std::string_view text);

/// `snippets` (normalised the same way) when each occurs in `StderrText` after the previous
/// one; otherwise those found, then "not found in order: SNIPPET" and the normalised text.
std::vector<std::string> SnippetsInOrder(std::string_view stderrText,
                                         const std::vector<std::string>& snippets);

}  // namespace ovpolicy::casetest
