/*
 * Checks `Snippet` by parsing small policy texts, building diagnostics over byte ranges of them
 * and comparing the excerpt, its first line and its highlight with expected values. Most expected
 * offsets are worked out from the same source string through `Find` and `LineStart`, while
 * `RangeAt` and `PosAt` turn byte offsets into the positions a diagnostic carries. The snippet
 * cache lives as long as the process, so it is state the tests share, and each test keeps to file
 * names of its own. The later tests cover carriage returns, the end of the file, object identity
 * and concurrent calls.
 */
#include "policy/diagnostics/snippet/snippet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vyr/vyrparse/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::diagnostics::snippet {
namespace {

constexpr std::string_view kPolicy =
    "input \"region\" {\n"                            // line 1
    "  default = \"eu\"\n"                            // line 2
    "}\n"                                             // line 3
    "\n"                                              // line 4
    "resource_policy \"avo_instance\" \"small\" {\n"  // line 5
    "  enforce {\n"                                   // line 6
    "    condition = attrs.size == \"small\"\n"       // line 7
    "\n"                                              // line 8
    "    info_message = \"too big\"\n"                // line 9
    "  }\n"                                           // line 10
    "}\n";                                            // line 11

// The position of byte `offset` of ASCII `src` (columns count bytes).
vyr::Pos PosAt(std::string_view src, std::int64_t offset) {
  vyr::Pos p{1, 1, 0};
  for (std::int64_t i = 0; i < offset; ++i) {
    if (src[static_cast<std::size_t>(i)] == '\n') {
      ++p.Line;
      p.Column = 1;
    } else {
      ++p.Column;
    }
  }
  p.Byte = offset;
  return p;
}

// The range is half-open, so equal `start` and `end` make an empty one. `file` must be the key of
// the parsed file in the map, unless the test wants the lookup to miss.
vyr::Range RangeAt(std::string_view file, std::string_view src, std::int64_t start,
                   std::int64_t end) {
  return vyr::Range{file, PosAt(src, start), PosAt(src, end)};
}

// Gives the byte offset of the first occurrence. A miss is recorded as a test failure but does not
// stop the test, which then goes on with -1.
std::int64_t Find(std::string_view src, std::string_view what) {
  auto at = src.find(what);
  EXPECT_NE(at, std::string_view::npos) << what;
  return static_cast<std::int64_t>(at);
}

std::int64_t LineStart(std::string_view src, int line) {
  std::int64_t at = 0;
  for (int l = 1; l < line; ++l) at = static_cast<std::int64_t>(src.find('\n', at)) + 1;
  return at;
}

class SnippetTest : public ::testing::Test {
 protected:
  // Each test uses a file name of its own, so cached snippets of one test cannot answer
  // another's.
  FileMap Parse(std::string_view name, std::string_view src) {
    auto parsed = vyr::vyrsyntax::ParseConfig(src, name, vyr::kInitialPos);
    EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
    FileMap files;
    // The key is the same text as the file name in the ranges, since `Snippet` looks the file up
    // by the name in the subject.
    files[std::string(name)] = parsed.File;
    return files;
  }
};

// Covers the ways to get no snippet: a diagnostic without a subject, a file name missing from the
// map, and a name whose entry holds a null file.
TEST_F(SnippetTest, NoSnippet) {
  const std::string name = "none.policy.vyr";
  FileMap files = Parse(name, kPolicy);
  files["empty-entry.policy.vyr"] = nullptr;

  vyr::Diagnostic noSubject(vyr::DiagError, "Boom", "No subject.");
  EXPECT_EQ(Snippet(noSubject, files), nullptr);

  vyr::Diagnostic unknownFile(vyr::DiagError, "Boom", "Other file.",
                              RangeAt("other.policy.vyr", kPolicy, 0, 5));
  EXPECT_EQ(Snippet(unknownFile, files), nullptr);

  vyr::Diagnostic nullFile(vyr::DiagError, "Boom", "No file in the entry.",
                           RangeAt("empty-entry.policy.vyr", kPolicy, 0, 5));
  EXPECT_EQ(Snippet(nullFile, files), nullptr);

  // A context in a known file does not help a subject in an unknown one.
  vyr::Diagnostic ctxOnly(vyr::DiagError, "Boom", "", RangeAt("other.policy.vyr", kPolicy, 0, 5),
                          RangeAt(name, kPolicy, 0, 5));
  EXPECT_EQ(Snippet(ctxOnly, files), nullptr);
}

// The file parser cache keeps an entry without a file for a JSON-form file it could not open;
// a snippet from its map treats that entry as absent, and one is there once the file is read.
TEST_F(SnippetTest, ParserEntryWithoutAFileGivesNone) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps test processes that run at the same time out of
  // each other's files.
  const fs::path dir = fs::temp_directory_path() / ("snippet_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string json = (dir / "late.policy.json").string();
  const std::string jsonText = "{\"a\": 1}";

  vyr::vyrparse::Parser parser;
  EXPECT_EQ(parser.ParseJSONFile(json).File, nullptr);
  // Fatal on purpose: `at` on the next line throws when the key is missing.
  ASSERT_EQ(parser.Files().count(json), 1u);
  EXPECT_EQ(parser.Files().at(json), nullptr);
  const std::string native = "parsed.policy.vyr";
  EXPECT_FALSE(parser.ParseVYR(kPolicy, native).Diags.HasErrors());

  // The range is made from the text alone, before the file exists. Bytes 1 to 4 of the JSON text
  // are the quoted name "a".
  vyr::Diagnostic inMissing(vyr::DiagError, "Boom", "", RangeAt(json, jsonText, 1, 4));
  vyr::Diagnostic inParsed(vyr::DiagError, "Boom", "", RangeAt(native, kPolicy, 0, 5));
  EXPECT_EQ(Snippet(inMissing, parser.Files()), nullptr);
  auto parsed = Snippet(inParsed, parser.Files());
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->Code, "input \"region\" {");

  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the parser reads it.
  std::ofstream(json, std::ios::binary) << jsonText;
  EXPECT_NE(parser.ParseJSONFile(json).File, nullptr);
  // The same diagnostic gave null above, so this also shows that a missing file is not remembered
  // as the answer for its ranges.
  auto late = Snippet(inMissing, parser.Files());
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->Code, jsonText);
  EXPECT_EQ(late->HighlightStartOffset, 1);
  EXPECT_EQ(late->HighlightEndOffset, 4);
  fs::remove_all(dir);
}

TEST_F(SnippetTest, Table) {
  const std::string name = "table.policy.vyr";
  const FileMap files = Parse(name, kPolicy);
  const std::string_view src = kPolicy;
  const std::int64_t cond = Find(src, "attrs.size");
  const std::int64_t condEnd =
      cond + static_cast<std::int64_t>(std::string_view("attrs.size").size());
  const std::int64_t info = Find(src, "\"too big\"");

  struct Case {
    const char* name;
    vyr::Range subject;
    std::optional<vyr::Range> context;
    DiagnosticSnippet want;
  };
  // The expected values stand in field order: context, code, start line, highlight start,
  // highlight end. Highlight offsets count from the start of the excerpt, not of the file. In the
  // widened case the excerpt starts at byte 90 and the subject at 148, which gives 58 to 67, and
  // 67 is also the length of the excerpt.
  const std::vector<Case> cases = {
      {"empty subject at byte 10 highlights one byte",
       RangeAt(name, src, 10, 10),
       std::nullopt,
       {"input \"region\"", "input \"region\" {", 1, 10, 11}},
      {"subject on one line, no context",
       RangeAt(name, src, cond, condEnd),
       std::nullopt,
       {"resource_policy \"avo_instance\" \"small\"", "    condition = attrs.size == \"small\"", 7,
        cond - LineStart(src, 7), condEnd - LineStart(src, 7)}},
      {"context spanning lines 5 to 7 around a subject on line 6",
       RangeAt(name, src, Find(src, "enforce"), Find(src, "enforce") + 7),
       RangeAt(name, src, LineStart(src, 5), LineStart(src, 7) + 4),
       {"resource_policy \"avo_instance\" \"small\"",
        "resource_policy \"avo_instance\" \"small\" {\n  enforce {\n    condition = attrs.size == "
        "\"small\"",
        5, Find(src, "enforce") - LineStart(src, 5), Find(src, "enforce") + 7 - LineStart(src, 5)}},
      {"context that does not cover the subject is widened",
       RangeAt(name, src, info, info + 9),
       RangeAt(name, src, cond, condEnd),
       {"resource_policy \"avo_instance\" \"small\"",
        "    condition = attrs.size == \"small\"\n\n    info_message = \"too big\"", 7,
        info - LineStart(src, 7), info + 9 - LineStart(src, 7)}},
      {"blank lines inside the context are kept",
       RangeAt(name, src, Find(src, "\"eu\""), Find(src, "\"eu\"") + 4),
       RangeAt(name, src, LineStart(src, 2), LineStart(src, 6) + 3),
       {"input \"region\"",
        "  default = \"eu\"\n}\n\nresource_policy \"avo_instance\" \"small\" {\n  enforce {", 2,
        Find(src, "\"eu\"") - LineStart(src, 2), Find(src, "\"eu\"") + 4 - LineStart(src, 2)}},
      {"subject at the very start of the file has no context text",
       RangeAt(name, src, 0, 5),
       std::nullopt,
       {std::nullopt, "input \"region\" {", 1, 0, 5}},
      {"subject running over several lines",
       RangeAt(name, src, Find(src, "enforce"), info + 9),
       std::nullopt,
       {"resource_policy \"avo_instance\" \"small\"",
        "  enforce {\n    condition = attrs.size == \"small\"\n\n    info_message = \"too big\"", 6,
        2, info + 9 - LineStart(src, 6)}},
      {"empty subject on a line feed takes the line and the next one",
       RangeAt(name, src, LineStart(src, 3) - 1, LineStart(src, 3) - 1),
       std::nullopt,
       {"input \"region\"", "  default = \"eu\"\n}", 2, 16, 17}},
      {"empty context is widened like the subject",
       RangeAt(name, src, cond, condEnd),
       RangeAt(name, src, cond, cond),
       {"resource_policy \"avo_instance\" \"small\"", "    condition = attrs.size == \"small\"", 7,
        cond - LineStart(src, 7), condEnd - LineStart(src, 7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vyr::Diagnostic diag(vyr::DiagError, "Boom", "", c.subject, c.context);
    auto got = Snippet(diag, files);
    // Fatal, because the checks below read through the pointer.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Context, c.want.Context);
    EXPECT_EQ(got->Code, c.want.Code);
    EXPECT_EQ(got->StartLine, c.want.StartLine);
    EXPECT_EQ(got->HighlightStartOffset, c.want.HighlightStartOffset);
    EXPECT_EQ(got->HighlightEndOffset, c.want.HighlightEndOffset);
    // Ties the highlight to the source: the bytes it cuts from the excerpt must be those of the
    // subject. An empty subject counts as one byte, so 10 to 10 is compared with the single byte
    // at 10. This holds only while the source has no carriage returns.
    EXPECT_EQ(got->Code.substr(
                  static_cast<std::size_t>(got->HighlightStartOffset),
                  static_cast<std::size_t>(got->HighlightEndOffset - got->HighlightStartOffset)),
              src.substr(static_cast<std::size_t>(c.subject.Start.Byte),
                         static_cast<std::size_t>(std::max<std::int64_t>(
                             1, c.subject.End.Byte - c.subject.Start.Byte))));
  }
}

TEST_F(SnippetTest, CarriageReturnsAreDropped) {
  const std::string name = "crlf.policy.vyr";
  const std::string src = "input \"a\" {\r\n  default = 1\r\n}\r\n";
  const FileMap files = Parse(name, src);
  // The context runs to the end of the file, past the last line feed, yet the expected excerpt has
  // no empty last line. The subject is byte 25 of the file but byte 24 of the excerpt, as one
  // carriage return stands before it.
  vyr::Diagnostic diag(vyr::DiagError, "Boom", "",
                       RangeAt(name, src, Find(src, "1"), Find(src, "1") + 1),
                       RangeAt(name, src, 0, static_cast<std::int64_t>(src.size())));
  auto got = Snippet(diag, files);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Code, "input \"a\" {\n  default = 1\n}");
  EXPECT_EQ(got->StartLine, 1);
  // The dropped carriage returns do not move the highlight off the subject.
  EXPECT_EQ(got->HighlightEndOffset - got->HighlightStartOffset, 1);
  EXPECT_EQ(got->Code.substr(static_cast<std::size_t>(got->HighlightStartOffset), 1), "1");

  // Here a carriage return lies inside the subject: it spans 14 bytes of the file, while the
  // highlighted text has 13.
  vyr::Diagnostic block(vyr::DiagError, "Boom", "",
                        RangeAt(name, src, Find(src, "default"), Find(src, "}") + 1));
  auto lines = Snippet(block, files);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->Code, "  default = 1\n}");
  EXPECT_EQ(lines->StartLine, 2);
  EXPECT_EQ(lines->Code.substr(
                static_cast<std::size_t>(lines->HighlightStartOffset),
                static_cast<std::size_t>(lines->HighlightEndOffset - lines->HighlightStartOffset)),
            "default = 1\n}");
}

TEST_F(SnippetTest, HighlightPastTheEndIsClamped) {
  const std::string name = "clamp.policy.vyr";
  const std::string src = "input \"a\" {}\n";
  const FileMap files = Parse(name, src);
  // An empty subject at the very end of the file: nothing is left to highlight.
  const auto end = static_cast<std::int64_t>(src.size());
  // The source has 13 bytes and the subject is 13 to 13, so widening it by one byte would pass the
  // end. Only the bounds and the order of the offsets are checked, not their exact values.
  vyr::Diagnostic diag(vyr::DiagError, "Boom", "", RangeAt(name, src, end, end));
  auto got = Snippet(diag, files);
  ASSERT_NE(got, nullptr);
  EXPECT_GE(got->HighlightStartOffset, 0);
  EXPECT_LE(got->HighlightStartOffset, static_cast<std::int64_t>(got->Code.size()));
  EXPECT_LE(got->HighlightEndOffset, static_cast<std::int64_t>(got->Code.size()));
  EXPECT_LE(got->HighlightStartOffset, got->HighlightEndOffset);
}

TEST_F(SnippetTest, SameRangesGiveTheSameObject) {
  const std::string name = "cache.policy.vyr";
  const FileMap files = Parse(name, kPolicy);
  const vyr::Range subj =
      RangeAt(name, kPolicy, Find(kPolicy, "attrs"), Find(kPolicy, "attrs") + 5);
  vyr::Diagnostic first(vyr::DiagError, "Boom", "", subj);
  auto a = Snippet(first, files);
  auto b = Snippet(first, files);
  ASSERT_NE(a, nullptr);
  // Compares addresses, not contents: the second call must hand back the cached object.
  EXPECT_EQ(a.get(), b.get());

  // Another diagnostic with the same ranges shares the snippet; a different context does not.
  vyr::Diagnostic other(vyr::DiagWarning, "Other", "Other detail.", subj);
  EXPECT_EQ(Snippet(other, files).get(), a.get());
  vyr::Diagnostic widened(vyr::DiagError, "Boom", "", subj,
                          RangeAt(name, kPolicy, 0, Find(kPolicy, "attrs") + 5));
  auto c = Snippet(widened, files);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(c->StartLine, 1);
}

TEST_F(SnippetTest, ConcurrentCallsAgree) {
  const std::string name = "threads.policy.vyr";
  const FileMap files = Parse(name, kPolicy);
  const std::int64_t cond = Find(kPolicy, "condition");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::int64_t start = cond + (i + t) % 9;
        vyr::Diagnostic diag(vyr::DiagError, "Boom", "", RangeAt(name, kPolicy, start, start + 1));
        auto s = Snippet(diag, files);
        if (s == nullptr || s->Code != "    condition = attrs.size == \"small\"" ||
            s->HighlightStartOffset != start - LineStart(kPolicy, 7)) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics::snippet
