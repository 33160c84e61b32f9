// Logging levels and their text forms.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovpolicy::vyrlog {

/// A logging level; an entry is written when its level is at least the logger's.
enum class Level : std::int32_t {
  NoLevel = 0,  // "none": the default (info) when given to a logger
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Off = 6,
};

/// The level a logger gets when none is given.
inline constexpr Level kDefaultLevel = Level::Info;

/// Reads a level name: surrounding white space trimmed, case ignored; "trace" .. "off" give 1
/// to 6, any other text (also "none") gives `Level::NoLevel`.
Level LevelFromString(std::string_view text);

/// The text form: "none", "trace", "debug", "info", "warn", "error", "off" or "unknown".
std::string_view LevelString(Level level);

/// The seven-character tag of plain lines: "[TRACE]", "[DEBUG]", "[INFO] ", "[WARN] ",
/// "[ERROR]", or "[?????]" for any other level.
std::string_view LevelTag(Level level);

/// The name in JSON lines: "trace" .. "error", or "all" for any other level.
std::string_view LevelJsonName(Level level);

}  // namespace ovpolicy::vyrlog
