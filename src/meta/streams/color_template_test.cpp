/*
 * Checks that a template gives the same text as running the formatter over its fixed parts and
 * holes joined by hand. The rows reach both ways through Expand: pieces expanded in advance, and
 * the whole joined text when a bracket could form a token across a seam or the number of holes is
 * off.
 */
#include "meta/streams/color_template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::meta::streams {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> fixed;
  std::vector<std::string_view> holes;
};

// A template's text is the formatter's expansion of the joined text, whatever the holes hold.
TEST(ColorTemplateTest, ExpandsAsTheJoinedText) {
  const Case cases[] = {
      {"plain holes",
       {"   [light_gray]#[reset] [bold]", "...[reset] [green]pass[reset]"},
       {"resource.a.b"}},
      {"empty hole", {"[red]x", "y[reset]"}, {""}},
      {"hole with a known name", {"[bold]", "[reset]"}, {"[red]r"}},
      {"hole with an unknown name", {"[bold]", "[reset]"}, {"[nope]"}},
      {"hole opens a token the fixed text closes", {"a ", "ld] b"}, {"[bo"}},
      {"fixed text opens a token the hole closes", {"a [bo", " b"}, {"ld]"}},
      {"fixed text opens a token the next fixed text closes", {"[bo", "ld]"}, {""}},
      {"open bracket before a plain hole", {"x [", "] y"}, {"red"}},
      {"no markup at all", {"a ", " b"}, {"c"}},
      {"lone brackets", {"] [", "[ ]"}, {"]"}},
      {"two holes", {"[cyan]", " and ", "[reset]"}, {"one", "two"}},
      {"too few holes", {"[cyan]", " and ", "[reset]"}, {"one"}},
  };
  ColorFormatter plain;
  ColorFormatter reset;
  reset.Reset = true;
  // With both switches set, Disable wins: known names vanish and no closing reset may appear.
  ColorFormatter disabled;
  disabled.Disable = true;
  disabled.Reset = true;
  for (const ColorFormatter* f : {&plain, &reset, &disabled}) {
    for (const Case& c : cases) {
      std::string joined;
      // Joins in the order Expand uses; with too few holes the last fixed parts follow each other
      // directly, giving "[cyan]one and [reset]".
      for (std::size_t i = 0; i < c.fixed.size(); ++i) {
        joined += c.fixed[i];
        if (i < c.holes.size()) joined += c.holes[i];
      }
      const ColorTemplate t(*f, c.fixed);
      EXPECT_EQ(t.Expand(c.holes), f->Color(joined))
          << c.name << " (reset " << f->Reset << ", disabled " << f->Disable << ")";
    }
  }
}

TEST(ColorTemplateTest, ExpandsTheFixedMarkup) {
  const ColorTemplate t(ColorFormatter{}, {"[bold]", "[reset]!"});
  const std::string_view holes[] = {"name"};
  // The sequence before "!" comes from the "[reset]" in the fixed text, as this formatter's Reset
  // is off.
  EXPECT_EQ(t.Expand(holes), "\x1b[1mname\x1b[0m!");
}

}  // namespace
}  // namespace ovpolicy::meta::streams
