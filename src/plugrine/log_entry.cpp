/*
 * Turns a plugin's log line into a LogEntry and its time text into fields and back. ParseJSON
 * rejects lines that cannot be objects, decodes the rest and walks the elements once: the special
 * keys fill fixed fields, and the others go through ToLogValue into KVPairs. One bad special value
 * discards the whole entry, including a time that ParseLogTimestamp refuses. FormatLogTimestamp
 * works from the parsed fields without shifting zones, so a time keeps the offset it was written
 * with.
 */
#include "plugrine/log_entry.h"

#include <cstdio>

#include "value/json.h"
#include "value/number.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::plugrine {
namespace {

// The logged form of a decoded JSON value: numbers as doubles, arrays as lists, objects as maps.
vyrlog::Value ToLogValue(const value::TypedValue& v) {
  // Tested before the type, so a null of whatever type is logged as absent.
  if (v.IsNull()) return vyrlog::Value();
  const value::ValueType& t = v.Type();
  switch (t.Kind()) {
    case value::TypeKind::String: return vyrlog::Value(v.AsString());
    case value::TypeKind::Number: return vyrlog::Value(v.AsNumber().ToDoubleNearest());
    case value::TypeKind::Bool: return vyrlog::Value(v.AsBool());
    case value::TypeKind::Object:
    case value::TypeKind::Map: {
      vyrlog::Map m;
      for (const value::Element& e : v.Elements()) {
        m.Entries.emplace_back(std::string(e.Key.AsString()), ToLogValue(e.Value));
      }
      return vyrlog::Value(std::move(m));
    }
    // Kinds without a case of their own are taken as sequences: element keys are dropped and the
    // order is kept.
    default: {
      vyrlog::List l;
      for (const value::Element& e : v.Elements()) l.Items.push_back(ToLogValue(e.Value));
      return vyrlog::Value(std::move(l));
    }
  }
}

// Reads exactly `n` decimal digits at `pos`.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checked first so that no index passes the end; after a later failure `out` may hold the digits
  // read so far.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2000 and 2024 but 28
// in 1900.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LogTime> ParseLogTimestamp(std::string_view s) {
  // 2006-01-02T15:04:05.000000 then Z or ±07:00.
  constexpr std::size_t kBase = 26;
  // The shortest form is 26 characters and "Z"; this bound makes the fixed indexes below valid.
  if (s.size() < kBase + 1) return std::nullopt;
  LogTime t;
  if (!Digits(s, 0, 4, t.Year) || s[4] != '-' || !Digits(s, 5, 2, t.Month) || s[7] != '-' ||
      !Digits(s, 8, 2, t.Day) || s[10] != 'T' || !Digits(s, 11, 2, t.Hour) || s[13] != ':' ||
      !Digits(s, 14, 2, t.Minute) || s[16] != ':' || !Digits(s, 17, 2, t.Second) || s[19] != '.' ||
      !Digits(s, 20, 6, t.Micros)) {
    return std::nullopt;
  }
  if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > DaysIn(t.Year, t.Month) || t.Hour > 23 ||
      t.Minute > 59 || t.Second > 59) {
    return std::nullopt;
  }
  const std::string_view zone = s.substr(kBase);
  if (zone == "Z") return t;
  int hh = 0, mm = 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, hh) ||
      zone[3] != ':' || !Digits(zone, 4, 2, mm) || hh > 24 || mm > 59) {
    return std::nullopt;
  }
  // The sign covers hours and minutes together: "+07:00" gives 420 and "-05:30" gives -330.
  t.OffsetMinutes = (zone[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  return t;
}

std::string FormatLogTimestamp(const LogTime& t) {
  char buf[48];
  // Division cuts the fraction instead of rounding it: 123999 micros print as 123.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.Year, t.Month,
                        t.Day, t.Hour, t.Minute, t.Second, t.Micros / 1000);
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.OffsetMinutes == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart, since both / and % of a negative offset would be negative; -90
    // prints as "-0130".
    const int abs = t.OffsetMinutes < 0 ? -t.OffsetMinutes : t.OffsetMinutes;
    n = std::snprintf(buf, sizeof buf, "%c%02d%02d", t.OffsetMinutes < 0 ? '-' : '+', abs / 60,
                      abs % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<LogEntry> ParseJSON(std::string_view line) {
  // Only an object can be an entry: skip the reader for lines that cannot be one.
  std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{') return std::nullopt;
  auto doc = value::ValueFromJsonImplied(line);
  if (!doc.has_value()) return std::nullopt;
  const value::TypedValue& obj = doc.value();
  if (obj.IsNull() || !obj.Type().IsObject()) return std::nullopt;
  // Special keys that the line lacks leave their defaults, so the time may stay at year 1.
  LogEntry entry;
  for (const value::Element& e : obj.Elements()) {
    const std::string_view key = e.Key.AsString();
    const bool special = key == "@message" || key == "@level" || key == "@timestamp";
    if (!special) {
      entry.KVPairs.push_back({std::string(key), ToLogValue(e.Value)});
      continue;
    }
    if (e.Value.IsNull() || e.Value.Type().Kind() != value::TypeKind::String) return std::nullopt;
    const std::string_view text = e.Value.AsString();
    if (key == "@message") {
      entry.Message = std::string(text);
    } else if (key == "@level") {
      entry.Level = std::string(text);
    } else {
      auto t = ParseLogTimestamp(text);
      if (!t) return std::nullopt;
      entry.Timestamp = *t;
    }
  }
  return entry;
}

}  // namespace ovpolicy::plugrine
