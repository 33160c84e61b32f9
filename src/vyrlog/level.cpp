/*
 * Reads level names into levels and gives levels their text forms. The three output functions
 * return views of string literals, which stay valid for the whole program.
 */
#include "vyrlog/level.h"

#include <string>

namespace ovpolicy::vyrlog {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

Level LevelFromString(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  // No level name is longer than five letters, so "warning" ends here, before the copy is made.
  // The test must come after trimming.
  if (text.size() > 5) return Level::NoLevel;
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters are folded, so the result doesn't depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return Level::NoLevel;
}

std::string_view LevelString(Level level) {
  switch (level) {
    case Level::NoLevel: return "none";
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: return "off";
  }
  // Reached by values cast from outside the enum, such as 7.
  return "unknown";
}

std::string_view LevelTag(Level level) {
  switch (level) {
    case Level::Trace: return "[TRACE]";
    case Level::Debug: return "[DEBUG]";
    // The space after the bracket pads the tag to seven characters, so messages line up.
    case Level::Info: return "[INFO] ";
    case Level::Warn: return "[WARN] ";
    case Level::Error: return "[ERROR]";
    default: return "[?????]";
  }
}

std::string_view LevelJsonName(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    default: return "all";
  }
}

}  // namespace ovpolicy::vyrlog
