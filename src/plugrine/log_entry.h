// One JSON log line of a plugin: "@message", "@level", "@timestamp" and the other keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrlog/value.h"

// Thread-safety: plain values and pure functions.
namespace ovpolicy::plugrine {

/// A point in time as a plugin wrote it: the civil fields in the zone of its offset. The zero
/// value is 0001-01-01T00:00:00 UTC.
struct LogTime {
  int Year = 1;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Micros = 0;
  int OffsetMinutes = 0;  // east of UTC
};

/// One key and its value of a JSON log line.
struct LogEntryKV {
  std::string Key;
  vyrlog::Value Value;  // text, double, bool, absent, list or map
};

/// One JSON log line.
struct LogEntry {
  std::string Message;
  std::string Level;
  LogTime Timestamp;
  std::vector<LogEntryKV> KVPairs;
};

/// Reads `line` as a JSON log entry: one JSON object whose "@message" and "@level" are texts
/// when present and whose "@timestamp", when present, is a text of the form
/// 2024-03-01T12:00:00.000000Z (exactly six fraction digits; "Z" or "+hh:mm"). The other keys
/// become pairs, numbers as doubles. Nothing when the line is no entry.
std::optional<LogEntry> ParseJSON(std::string_view line);

/// Reads the strict timestamp form of `ParseJSON`; nothing for any other text.
std::optional<LogTime> ParseLogTimestamp(std::string_view text);

/// The relay's text of `t`: 2024-03-01T12:00:00.000Z, or "+0100"-style offsets.
std::string FormatLogTimestamp(const LogTime& t);

}  // namespace ovpolicy::plugrine
