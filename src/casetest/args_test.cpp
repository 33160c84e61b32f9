/*
 * Runs word lists through one fixed table of rules and compares the stored values and the exact
 * error texts. The last test covers the splitting, unquoting and trimming of words, which needs no
 * table.
 */
#include "casetest/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casetest/script.h"

namespace ovpolicy::casetest {
namespace {

// What a table of rules makes of the words of a mode line.
struct Parsed {
  // Each default differs from what the tests' accepted words store, so an untouched field can be
  // told from a written one; `off` starts true because its rule stores false.
  bool tty = false;
  int width = 0;
  std::string path = "default";
  bool off = true;
  vyr::Pos start = vyr::kInitialPos;
  std::optional<std::string> error;
};

Parsed Parse(std::vector<std::string> words) {
  Parsed p;
  CaseFile file;
  file.Mode = "m";
  file.Args = std::move(words);
  // The rules write straight into `p` and are gone once this statement ends, before `p` is
  // returned.
  p.error =
      ParseArgs(file, {Flag("tty", p.tty), Set("width=off", p.off, false),
                       Number("width=", p.width, 1, 99), Text("path=", p.path), Start(p.start)});
  return p;
}

TEST(ArgsTest, ReadsFlagsKeysAndNumbers) {
  // Only the leading key is cut off, so the second `=` and the space stay in the path.
  const Parsed p = Parse({"tty", "width=12", "path=a b=c", "start=2,3,9"});
  EXPECT_EQ(p.error, std::nullopt);
  EXPECT_TRUE(p.tty);
  EXPECT_EQ(p.width, 12);
  EXPECT_EQ(p.path, "a b=c");
  EXPECT_EQ(p.start.Line, 2);
  EXPECT_EQ(p.start.Byte, 9);
  // A word before a key of the same prefix wins; the rest keep their defaults.
  const Parsed q = Parse({"width=off", "path="});
  EXPECT_EQ(q.error, std::nullopt);
  EXPECT_FALSE(q.off);
  EXPECT_EQ(q.width, 0);
  EXPECT_EQ(q.path, "");
}

TEST(ArgsTest, RefusesWhatNoRuleTakes) {
  // "ttyx" shows that a flag is not matched as a prefix. "width=0" is a number below the minimum
  // and "width=1x" is no number, yet both give the same text.
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"ttyx"},
       "mode \"m\": unknown argument \"ttyx\" (want tty, width=off, width=..., path=... or "
       "start=...)"},
      {{"width=0"}, "mode \"m\": argument \"width=0\": want a number from 1 to 99"},
      {{"width=1x"}, "mode \"m\": argument \"width=1x\": want a number from 1 to 99"},
      {{"start=1,2"}, "mode \"m\": argument \"start=1,2\": want LINE,COLUMN,BYTE"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.words).error, c.error) << c.words[0];
  CaseFile none;
  none.Mode = "n";
  none.Args = {"x"};
  EXPECT_EQ(ParseArgs(none, {}), "mode \"n\": unknown argument \"x\" (it takes none)");
}

TEST(ScriptWordsTest, QuotedWordsDecodeOrFail) {
  std::string err;
  // In the raw string `\n` is a backslash and a letter, decoded to a line feed inside the quotes;
  // a quote in the middle of a word is an ordinary character.
  EXPECT_EQ(UnquotedWords(R"(a  "b c\n" d"e)", err),
            (std::vector<std::string>{"a", "b c\n", "d\"e"}));
  // The backslash escapes the second quote, so nothing closes the word.
  EXPECT_EQ(UnquotedWords(R"(a "b\")", err), std::nullopt);
  EXPECT_EQ(err, R"(unterminated quote in "a "b\"")");
  EXPECT_EQ(UnquotedWords(R"("\q")", err), std::nullopt);
  EXPECT_TRUE(err.starts_with("bad escape in")) << err;
  EXPECT_EQ(SplitWords(" a\tb  c "), (std::vector<std::string>{"a", "b", "c"}));
  // Without the flag the carriage return stays, and it shields the space before it; with the flag
  // both go.
  EXPECT_EQ(Trim(" \ta \r"), "a \r");
  EXPECT_EQ(Trim(" \ta \r", true), "a");
}

}  // namespace
}  // namespace ovpolicy::casetest
