/*
 * Checks the level functions against tables, one row per input, covering every named level and
 * values just outside the enum.
 */
#include "vyrlog/level.h"

#include <gtest/gtest.h>

namespace ovpolicy::vyrlog {
namespace {

// White space is trimmed only at the ends, so "in fo" is rejected, and abbreviations or longer
// forms such as "err" and "warning" don't match.
TEST(LevelFromString, TrimsAndIgnoresCase) {
  const struct {
    const char* text;
    Level want;
  } cases[] = {
      {" Info ", Level::Info},     {"TRACE", Level::Trace},   {"\tdebug\n", Level::Debug},
      {"Warn", Level::Warn},       {"error", Level::Error},   {"OFF", Level::Off},
      {"warning", Level::NoLevel}, {"none", Level::NoLevel},  {"", Level::NoLevel},
      {"err", Level::NoLevel},     {"in fo", Level::NoLevel},
  };
  // Printing the text on failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(LevelFromString(c.text), c.want) << c.text;
}

TEST(Level, TextFormsAndTags) {
  const struct {
    Level level;
    const char* text;
    const char* tag;
    const char* json;
  } cases[] = {
      {Level::NoLevel, "none", "[?????]", "all"},
      {Level::Trace, "trace", "[TRACE]", "trace"},
      {Level::Debug, "debug", "[DEBUG]", "debug"},
      {Level::Info, "info", "[INFO] ", "info"},
      {Level::Warn, "warn", "[WARN] ", "warn"},
      {Level::Error, "error", "[ERROR]", "error"},
      {Level::Off, "off", "[?????]", "all"},
      {static_cast<Level>(-1), "unknown", "[?????]", "all"},
      {static_cast<Level>(7), "unknown", "[?????]", "all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelString(c.level), c.text);
    EXPECT_EQ(LevelTag(c.level), c.tag);
    // The fixed width is checked on its own because plain lines rely on it for alignment.
    EXPECT_EQ(LevelTag(c.level).size(), 7u);
    EXPECT_EQ(LevelJsonName(c.level), c.json);
  }
}

}  // namespace
}  // namespace ovpolicy::vyrlog
