/*
 * Copies a plugin's standard error to a writer and logs the same text, piece by piece. A piece is
 * written out before any level is looked at, so the copy does not depend on the log level. Whole
 * lines go to ParseJSON and, failing that, to PlainLevel; pieces of overlong lines skip both.
 */
#include "plugrine/relay.h"

#include <string>
#include <vector>

#include "plugrine/line_reader.h"
#include "plugrine/log_entry.h"

namespace ovpolicy::plugrine {
namespace {

using vyrlog::Level;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The level of a plain line; `panicked` is raised by a panic line and colours later lines.
Level PlainLevel(std::string_view line, bool& panicked) {
  if (StartsWith(line, "[TRACE]")) return Level::Trace;
  if (StartsWith(line, "[DEBUG]")) return Level::Debug;
  if (StartsWith(line, "[INFO]")) return Level::Info;
  if (StartsWith(line, "[WARN]")) return Level::Warn;
  if (StartsWith(line, "[ERROR]")) return Level::Error;
  if (StartsWith(line, "panic: ") || StartsWith(line, "fatal error: ")) {
    panicked = true;
    return Level::Error;
  }
  // Lines after a panic, such as a stack trace, may carry no prefix and would otherwise drop to
  // debug.
  return panicked ? Level::Error : Level::Debug;
}

bool IsEntryLevel(Level l) { return l >= Level::Trace && l <= Level::Error; }

}  // namespace

void LogStderr(const vyrlog::LoggerPtr& logger, std::string_view name, runner::Reader& stderrPipe,
               Writer& out, std::size_t bufferSize) {
  const std::size_t slash = name.find_last_of('/');
  const vyrlog::LoggerPtr l =
      logger->Named(slash == std::string_view::npos ? name : name.substr(slash + 1));
  const Level relayLevel = l->GetLevel();
  PieceReader reader(stderrPipe, bufferSize);
  bool continuation = false;
  bool panicked = false;
  std::vector<vyrlog::Value> pairs;
  while (true) {
    auto next = reader.Next();
    if (!next.ok()) {
      l->Error("reading plugin stderr", {"error", next.error()});
      return;
    }
    if (!next.value()) return;
    const LinePiece piece = *next.value();
    (void)out.Write(piece.Bytes);
    // The last piece of a long line has IsPart false, so `continuation` marks it: 20 characters in
    // a buffer of 16 give pieces of 16 and 4, both at debug, with one line end after the second.
    if (piece.IsPart || continuation) {
      l->Debug(piece.Bytes);
      if (!piece.IsPart) (void)out.Write("\n");
      continuation = piece.IsPart;
      continue;
    }
    (void)out.Write("\n");
    if (relayLevel == Level::Off) continue;
    std::optional<LogEntry> entry = ParseJSON(piece.Bytes);
    if (!entry) {
      l->Log(PlainLevel(piece.Bytes, panicked), piece.Bytes);
      continue;
    }
    const Level level = vyrlog::LevelFromString(entry->Level);
    // NoLevel is not compared, so an entry without a known level is not dropped here.
    if (level != Level::NoLevel && level < relayLevel) continue;
    if (!IsEntryLevel(level)) {
      l->Debug(piece.Bytes);
      continue;
    }
    // Keys and values alternate in `pairs`; the vector is reused from line to line.
    pairs.clear();
    for (LogEntryKV& kv : entry->KVPairs) {
      pairs.emplace_back(std::move(kv.Key));
      pairs.push_back(std::move(kv.Value));
    }
    pairs.emplace_back("timestamp");
    pairs.emplace_back(FormatLogTimestamp(entry->Timestamp));
    l->Log(level, entry->Message, pairs);
  }
}

}  // namespace ovpolicy::plugrine
