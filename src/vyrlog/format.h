// Formatting one entry into a line: the plain and the JSON form (internal to the logger).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vyrlog/clock.h"
#include "vyrlog/level.h"
#include "vyrlog/location.h"
#include "vyrlog/value.h"

namespace ovpolicy::vyrlog {

using ColorOption = std::uint8_t;

namespace internal {

/// Everything one entry is written from.
struct Entry {
  const vyrlog::Time* Time = nullptr;  // null: no time
  std::string_view TimeLayout;
  vyrlog::Level Level = vyrlog::Level::Info;
  std::string_view Name;
  std::string_view Message;
  std::span<const Value> Implied;            // the logger's implied pairs
  std::span<const Value> Pairs;              // the entry's own
  const SourceLocation* Location = nullptr;  // null: none
};

/// Appends `text` escaped for a log line: unchanged when every character is printable and none
/// is a double quote, else controls and non-printable characters as backslash escapes (double
/// quotes too with `quoteEscape`), invalid bytes as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text, bool quoteEscape);

/// Appends the plain line (and stack trace) of `e`; non-zero colours wrap the level tag and
/// the keys.
void AppendPlain(std::string& out, const Entry& e, ColorOption headerColor, ColorOption fieldColor);

/// Appends the JSON line of `e`; `escapeHtml` writes <, > and & as \u escapes.
void AppendJson(std::string& out, const Entry& e, bool escapeHtml);

/// Wraps `piece` in the SGR colour of `level` and appends it.
void AppendInLevelColor(std::string& out, Level level, std::string_view piece);

}  // namespace internal
}  // namespace ovpolicy::vyrlog
