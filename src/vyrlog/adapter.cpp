/*
 * Turns raw byte writes into logger entries. Write trims trailing blanks, then takes one of three
 * routes: a forced level, a level read from a bracketed prefix, or plain info. The two level
 * routes drop the prefix from the text and go through Dispatch, which calls the logger method for
 * that level. PickLevel looks at the very start of the text, so a timestamp has to be removed
 * before it runs.
 */
#include "vyrlog/adapter.h"

#include <array>

#include <re2/re2.h>

#include "stdlib/regex/cache.h"
#include "strings/trim.h"

namespace ovpolicy::vyrlog {
namespace {

// The leading date and time of a standard log line. The class is kept as it has always been
// written: "+-T" is a range from "+" to "T", which also takes upper-case letters up to T.
constexpr std::string_view kTimestampPattern = R"(^[\d\s\:\/\.\+-TZ]*)";

const RE2& TimestampPattern() {
  // Compiled on the first call; the static holds a reference, so the expression returned here
  // stays valid between calls.
  static const std::shared_ptr<const RE2> re = [] {
    auto compiled = stdlib::regex::Compile(kTimestampPattern);
    if (!compiled.ok()) errors::Fatal("vyrlog: the timestamp pattern does not compile");
    return compiled.value();
  }();
  return *re;
}

struct Prefix {
  std::string_view text;
  Level level;
};
constexpr std::array<Prefix, 6> kPrefixes = {{{"[DEBUG]", Level::Debug},
                                              {"[TRACE]", Level::Trace},
                                              {"[INFO]", Level::Info},
                                              {"[WARN]", Level::Warn},
                                              {"[ERROR]", Level::Error},
                                              {"[ERR]", Level::Error}}};

}  // namespace

std::pair<Level, std::string_view> PickLevel(std::string_view text) {
  for (const Prefix& p : kPrefixes) {
    if (text.substr(0, p.text.size()) == p.text) {
      return {p.level, strings::TrimSpace(text.substr(p.text.size()))};
    }
  }
  return {Level::Info, text};
}

std::string_view StripTimestamp(std::string_view text) {
  re2::StringPiece match;
  // The pattern also matches an empty run, and then nothing is removed. "2025/03/04 05:06:07
  // [WARN] x" becomes "[WARN] x", because "[" lies outside the class.
  if (TimestampPattern().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                               RE2::ANCHOR_START, &match, 1)) {
    text.remove_prefix(match.size());
  }
  return text;
}

WriteError StdlogAdapter::Write(std::string_view bytes) {
  std::string_view str = bytes;
  while (!str.empty() && (str.back() == ' ' || str.back() == '\t' || str.back() == '\n')) {
    str.remove_suffix(1);
  }
  // A forced level wins over inference; a prefix is still cut off, but its level is ignored.
  if (forceLevel_ != Level::NoLevel) {
    Dispatch(forceLevel_, PickLevel(str).second);
  } else if (inferLevels_) {
    if (inferLevelsWithTimestamp_) str = StripTimestamp(str);
    const auto [level, rest] = PickLevel(str);
    Dispatch(level, rest);
  } else {
    log_->Info(str);
  }
  return std::nullopt;
}

void StdlogAdapter::Dispatch(Level level, std::string_view text) {
  switch (level) {
    case Level::Trace: log_->Trace(text); return;
    case Level::Debug: log_->Debug(text); return;
    case Level::Warn: log_->Warn(text); return;
    case Level::Error: log_->Error(text); return;
    default: log_->Info(text); return;
  }
}

}  // namespace ovpolicy::vyrlog
