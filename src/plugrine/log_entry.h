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
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int micros = 0;
  int offsetMinutes = 0;  // east of UTC
};

/// One key and its value of a JSON log line.
struct logEntryKV {
  std::string Key;
  vyrlog::Value Value;  // text, double, bool, absent, list or map
};

/// One JSON log line.
struct logEntry {
  std::string Message;
  std::string Level;
  LogTime Timestamp;
  std::vector<logEntryKV> KVPairs;
};

/// Reads `line` as a JSON log entry: one JSON object whose "@message" and "@level" are texts
/// when present and whose "@timestamp", when present, is a text of the form
/// 2024-03-01T12:00:00.000000Z (exactly six fraction digits; "Z" or "+hh:mm"). The other keys
/// become pairs, numbers as doubles. Nothing when the line is no entry.
std::optional<logEntry> parseJSON(std::string_view line);

/// Reads the strict timestamp form of `parseJSON`; nothing for any other text.
std::optional<LogTime> ParseLogTimestamp(std::string_view text);

/// The relay's text of `t`: 2024-03-01T12:00:00.000Z, or "+0100"-style offsets.
std::string FormatLogTimestamp(const LogTime& t);

}  // namespace ovpolicy::plugrine
