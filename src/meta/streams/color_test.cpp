/*
 * Tests the table, the expansion of markup and the cutting of leading tokens against literal
 * expected texts. The formatter is tried with its defaults, with its switches set, with a table of
 * its own and with no table.
 */
#include "meta/streams/color.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::meta::streams {
namespace {

TEST(ColorTableTest, HoldsTheFortyThreeNames) {
  const struct {
    const char* name;
    const char* code;
  } names[] = {
      {"default", "39"},
      {"black", "30"},
      {"red", "31"},
      {"green", "32"},
      {"yellow", "33"},
      {"blue", "34"},
      {"magenta", "35"},
      {"cyan", "36"},
      {"light_gray", "37"},
      {"dark_gray", "90"},
      {"light_red", "91"},
      {"light_green", "92"},
      {"light_yellow", "93"},
      {"light_blue", "94"},
      {"light_magenta", "95"},
      {"light_cyan", "96"},
      {"white", "97"},
      {"_default_", "49"},
      {"_black_", "40"},
      {"_red_", "41"},
      {"_green_", "42"},
      {"_yellow_", "43"},
      {"_blue_", "44"},
      {"_magenta_", "45"},
      {"_cyan_", "46"},
      {"_light_gray_", "47"},
      {"_dark_gray_", "100"},
      {"_light_red_", "101"},
      {"_light_green_", "102"},
      {"_light_yellow_", "103"},
      {"_light_blue_", "104"},
      {"_light_magenta_", "105"},
      {"_light_cyan_", "106"},
      {"_white_", "107"},
      {"bold", "1"},
      {"dim", "2"},
      {"underline", "4"},
      {"blink_slow", "5"},
      {"blink_fast", "6"},
      {"invert", "7"},
      {"hidden", "8"},
      {"reset", "0"},
      {"reset_bold", "21"},
  };
  const ColorFormatter f;
  // Both counts being 43, and each of the distinct names above being found, means the table holds
  // these names and no others.
  EXPECT_EQ(DefaultColors()->size(), 43u);
  EXPECT_EQ(std::size(names), 43u);
  for (const auto& n : names) {
    const std::string want = std::string("\x1b[") + n.code + "m";
    const std::string* got = DefaultColors()->Sequence(n.name);
    ASSERT_NE(got, nullptr) << n.name;
    EXPECT_EQ(*got, want) << n.name;
    EXPECT_EQ(f.Color(std::string("[") + n.name + "]"), want) << n.name;
  }
}

struct MarkupCase {
  const char* in;
  const char* want;
};

TEST(ColorTest, Expansion) {
  // In "[red[bold]" the second bracket cuts off the first one's name, so the scan resumes one byte
  // on and expands "[bold]" alone. A space, an empty name or a missing "]" also keeps text from
  // being a token.
  const MarkupCase cases[] = {
      {"[red]word[reset]", "\x1b[31mword\x1b[0m"},
      {"left red: [red]", "left red: \x1b[31m"},  // nothing appended after the text
      {"[bold][red]x", "\x1b[1m\x1b[31mx"},       // adjacent tokens, in order
      {"[RED]x [Red]y", "[RED]x [Red]y"},         // capitals are no known name
      {"[nosuch] [123] [4]", "[nosuch] [123] [4]"},
      {"usage: [--help] [-v]", "usage: [--help] [-v]"},
      {"[[red]]", "[\x1b[31m]"},
      {"[red[bold]", "[red\x1b[1m"},
      {"[] [ red] [red ] [red", "[] [ red] [red ] [red"},
      {"[_light_blue_][dark_gray][reset_bold]", "\x1b[104m\x1b[90m\x1b[21m"},
      {"plain text, no tokens", "plain text, no tokens"},
      {"", ""},
      {"\xff[red]\xfe", "\xff\x1b[31m\xfe"},  // bytes around tokens pass through
      {"a[b]c[green]d[x-y_z]", "a[b]c\x1b[32md[x-y_z]"},
  };
  const ColorFormatter f;
  for (const auto& c : cases) {
    const std::string once = f.Color(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    // The output can itself hold a token shape: "[[red]]" becomes ESC "[31m" between brackets, and
    // its "[31m]" is read as a token, but no entry is called "31m", so the text stays as it is.
    EXPECT_EQ(f.Color(once), once) << "expanding twice changes " << c.in;
  }
}

// Reset adds its sequence once, at the end, and only when a known name was found and Disable is
// off.
TEST(ColorTest, DisableAndResetSwitches) {
  struct Case {
    bool disable;
    bool reset;
    const char* in;
    const char* want;
  } cases[] = {
      {true, false, "[red]x[nosuch][bold]y", "x[nosuch]y"},
      {false, true, "[red]x", "\x1b[31mx\x1b[0m"},
      {false, true, "[nosuch]x", "[nosuch]x"},  // no known name: nothing appended
      {false, true, "plain", "plain"},
      {true, true, "[red]x", "x"},
  };
  for (const auto& c : cases) {
    ColorFormatter f;
    f.Disable = c.disable;
    f.Reset = c.reset;
    EXPECT_EQ(f.Color(c.in), c.want) << c.in << " disable=" << c.disable << " reset=" << c.reset;
  }
}

TEST(ColorTest, OwnTableAndNoTable) {
  ColorFormatter f;
  // The first "warn" pair wins, and "[red]" stays because this table replaces the default one
  // instead of adding to it.
  f.Colors = std::make_shared<const ColorTable>(
      std::vector<std::pair<std::string, std::string>>{{"warn", "33;1"}, {"warn", "1"}});
  EXPECT_EQ(f.Color("[warn]x[red]"), "\x1b[33;1mx[red]");
  // A null table makes every token unknown, so the text comes back unchanged.
  f.Colors = nullptr;
  EXPECT_EQ(f.Color("[warn]x[red]"), "[warn]x[red]");
}

TEST(ColorPrefixTest, LeadingTokens) {
  // No table is consulted here, so "[RED][nosuch]" counts although neither name is known. A space
  // between tokens ends the run. U+3000 takes three bytes, so the skip has to move by the decoded
  // length.
  const MarkupCase cases[] = {
      {"[red][bold]Error: x", "[red][bold]"},
      {"  \t[red]x", "[red]"},
      {"\xE3\x80\x80[red]x", "[red]"},  // U+3000 is white space
      {"[RED][nosuch]x[red]", "[RED][nosuch]"},
      {"[red] [bold]x", "[red]"},
      {"x[red]", ""},
      {"[red", ""},
      {"[--help]x", "[--help]"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ColorPrefix(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ovpolicy::meta::streams
