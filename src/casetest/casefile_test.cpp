/*
 * Parses small case files written as string literals and checks the sections, decoded contents and
 * error texts that come out. The rewrite tests parse a file first and then compare the whole
 * output byte for byte, since untouched parts have to survive exactly.
 */
#include "casetest/casefile.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::casetest {
namespace {

// The error text is read only when the expectation fails, so the dereference does not happen on a
// good parse. A failure is recorded but does not stop the calling test.
CaseFile MustParse(std::string_view bytes) {
  ParseResult r = ParseCaseFile(bytes, "x.case");
  EXPECT_FALSE(r.Error.has_value()) << *r.Error;
  return r.File;
}

TEST(CaseFileTest, ModeSectionsAndContent) {
  // The double space before "extra" separates words like a single one, yet it is kept in the
  // preamble.
  const CaseFile f = MustParse(
      "A description.\n"
      "mode: tokens expr  extra\n"
      "--- input\n"
      "a = 1\n"
      "\tb\r\n"
      "--- tokens\n"
      "TokenIdent \"a\"\n"
      "\n");
  EXPECT_EQ(f.Mode, "tokens");
  EXPECT_EQ(f.Args, (std::vector<std::string>{"expr", "extra"}));
  EXPECT_EQ(f.Preamble, "A description.\nmode: tokens expr  extra\n");
  ASSERT_EQ(f.Sections.size(), 2u);
  EXPECT_EQ(f.Sections[0].Name, "input");
  EXPECT_EQ(f.Sections[0].Line, 3u);
  EXPECT_EQ(f.Sections[0].Content, "a = 1\n\tb\r\n");  // raw bytes, CR and tab kept
  // The blank line at the end is part of the content; it disappears only when the content is read
  // as expectation lines.
  EXPECT_EQ(f.Sections[1].Content, "TokenIdent \"a\"\n\n");
  EXPECT_EQ(ExpectationLines(f.Sections[1].Content),
            (std::vector<std::string>{"TokenIdent \"a\""}));
  EXPECT_EQ(f.Find("tokens"), &f.Sections[1]);
  EXPECT_EQ(f.Find("tree"), nullptr);
}

TEST(CaseFileTest, InputContentForms) {
  struct Case {
    std::string file;
    std::string want;
  };
  // The rows pair the two line-end cases, in the file and in the input, and give the options in
  // both orders. `\x2d--` becomes "---" only after the headers have been found, so it opens no
  // section.
  const Case cases[] = {
      {"mode: m\n--- input\nab\n", "ab\n"},
      {"mode: m\n--- input\nab", "ab\n"},        // a missing final newline in the file
      {"mode: m\n--- input noeol\nab\n", "ab"},  // no final newline in the input
      {"mode: m\n--- input noeol\nab", "ab"},
      {"mode: m\n--- input\n", ""},  // empty input
      {"mode: m\n--- input\n\n", "\n"},
      {"mode: m\n--- input noeol\n\n", ""},
      {"mode: m\n--- input\n\xFF\xC3(\n", "\xFF\xC3(\n"},  // invalid UTF-8 kept exactly
      {"mode: m\n--- input escaped\na\\tb\\r\n--- x\n", "a\tb\r\n"},
      {"mode: m\n--- input escaped noeol\n\\x2d-- not a header\\xff\n", "--- not a header\xFF"},
      {"mode: m\n--- input noeol escaped\n\\u00e9\\U0001F600\\\\\\\"\n",
       "\xC3\xA9\xF0\x9F\x98\x80\\\""},
      {"mode: m\n--- input\n----\n---x\n", "----\n---x\n"},  // only "--- " starts a header
  };
  for (const Case& c : cases) {
    const CaseFile f = MustParse(c.file);
    // A missing section must end the test here, because the next line dereferences the result.
    ASSERT_NE(f.Find("input"), nullptr) << c.file;
    EXPECT_EQ(f.Find("input")->Content, c.want) << c.file;
  }
}

TEST(CaseFileTest, Errors) {
  struct Case {
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {"--- input\nx\n", "1: no \"mode: NAME\" line before the first section"},
      {"mode:\n--- input\n", "1: the mode line names no mode"},
      {"mode: a\nmode: b\n", "2: a second mode line"},
      {"mode: a\n--- \n", "2: a section header without a name"},
      {"mode: a\n--- in/put\n", "2: invalid section name \"in/put\""},
      {"mode: a\n--- input sometimes\n", "2: unknown or repeated section option \"sometimes\""},
      {"mode: a\n--- input noeol noeol\n", "2: unknown or repeated section option \"noeol\""},
      {"mode: a\n--- input\n--- input\n", "3: a second section \"input\""},
      {"mode: a\n--- input noeol\n", "2: \"noeol\" on an empty section"},
      {"mode: a\n--- input escaped\nok\n\\q\n", "4: unknown escape \\q"},
      {"mode: a\n--- input escaped\n\\x4\n", "3: \\x needs two hex digits"},
      {"mode: a\n--- input escaped\nab\\\n", "3: backslash at the end of the text"},
      {"mode: a\n--- input escaped\n\\uD800\n", "3: \\u names no Unicode scalar value"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCaseFile(c.file, "x.case");
    // The error is dereferenced below, so a parse that succeeds has to stop the test here.
    ASSERT_TRUE(r.Error.has_value()) << c.file;
    EXPECT_EQ(*r.Error, c.want) << c.file;
  }
}

TEST(CaseFileTest, CrLfHeadersAreAccepted) {
  // The carriage return is dropped from the mode line and the header but kept in the content,
  // where `noeol` removes only the line feed.
  const CaseFile f = MustParse("mode: m\r\n--- input noeol\r\nab\r\n");
  EXPECT_EQ(f.Mode, "m");
  EXPECT_EQ(f.Find("input")->Content, "ab\r");
}

TEST(CaseFileTest, RewriteReplacesBodiesKeepsTheRest) {
  // The input section has an option and a tab, which must come back as written. The body of "out"
  // ends in two blank lines, which stay between the new text and the next header.
  const std::string original =
      "# about\n"
      "mode: m\n"
      "--- input noeol\n"
      "x\ty\n"
      "--- out\n"
      "old 1\n"
      "old 2\n"
      "\n"
      "\n"
      "--- other\n"
      "kept\n";
  const CaseFile f = MustParse(original);
  // No replacements: the bytes come back unchanged.
  EXPECT_EQ(RewriteCaseFile(f, {}), original);
  // "out" exists and is replaced in place; "added" does not and goes to the end.
  EXPECT_EQ(RewriteCaseFile(f, {{"out", {"new"}}, {"added", {"a", "b"}}}),
            "# about\n"
            "mode: m\n"
            "--- input noeol\n"
            "x\ty\n"
            "--- out\n"
            "new\n"
            "\n"
            "\n"
            "--- other\n"
            "kept\n"
            "--- added\n"
            "a\n"
            "b\n");
}

TEST(CaseFileTest, RewriteAtEndOfFileWithoutNewline) {
  const CaseFile f = MustParse("mode: m\n--- input\nq\n--- out\nstale");
  // "stale" has no line feed and so no blank lines to keep, but the new line is still closed with
  // one.
  EXPECT_EQ(RewriteCaseFile(f, {{"out", {"fresh"}}}), "mode: m\n--- input\nq\n--- out\nfresh\n");
  // The kept body "q" gains a line feed before the appended header, and an empty list of lines
  // leaves that header alone.
  const CaseFile g = MustParse("mode: m\n--- input\nq");
  EXPECT_EQ(RewriteCaseFile(g, {{"out", {}}}), "mode: m\n--- input\nq\n--- out\n");
  // The header itself ends the file here, so it needs a line feed before the new body.
  const CaseFile h = MustParse("mode: m\n--- out");
  EXPECT_EQ(RewriteCaseFile(h, {{"out", {"x"}}}), "mode: m\n--- out\nx\n");
}

}  // namespace
}  // namespace ovpolicy::casetest
