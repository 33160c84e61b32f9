// The standard-log adapter: a byte sink whose lines become entries of a logger.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "vyrlog/logger.h"

namespace ovpolicy::vyrlog {

/// Reads a level prefix ("[DEBUG]", "[TRACE]", "[INFO]", "[WARN]", "[ERROR]", "[ERR]", tried in
/// that order) and returns its level with the rest trimmed; without one, info and the text as is.
std::pair<Level, std::string_view> PickLevel(std::string_view text);

/// Removes the leading run of date and time characters that standard log lines start with.
std::string_view StripTimestamp(std::string_view text);

/// Feeds each write to a logger as one entry.
class StdlogAdapter final : public Output {
 public:
  /// Logs through `log` as `opts` say.
  StdlogAdapter(LoggerPtr log, const StandardLoggerOptions& opts)
      : log_(std::move(log)),
        inferLevels_(opts.InferLevels),
        inferLevelsWithTimestamp_(opts.InferLevelsWithTimestamp),
        forceLevel_(opts.ForceLevel) {}

  /// Trims trailing blanks and logs the text at the forced, inferred or info level; always
  /// reports success.
  WriteError Write(std::string_view bytes) override;

 private:
  void Dispatch(Level level, std::string_view text);

  LoggerPtr log_;
  bool inferLevels_;
  bool inferLevelsWithTimestamp_;
  Level forceLevel_;
};

}  // namespace ovpolicy::vyrlog
