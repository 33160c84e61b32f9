/*
 * Tests the case runner with two small modes defined here, so that each expected result can be
 * worked out from the case text. One group of tests passes case text straight to the single-case
 * check and inspects the outcome. Another writes real files into a temporary directory and checks
 * the printed report, the counts, the exit code and the files afterwards. The last covers
 * command-line use.
 */
#include "casetest/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "casetest/mode.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

// The modes of these tests. "test-echo": "upper" gives the input's lines in upper case, "count"
// their number.
const ModeTable kModes{
    {Mode{"test-echo",
          "test mode",
          {"input"},
          {"note"},
          {"upper", "count"},
          [](const CaseFile& f) {
            ModeResult r;
            std::vector<std::string> upper;
            std::string line;
            for (char c : f.Find("input")->Content) {
              if (c == '\n') {
                upper.push_back(line);
                line.clear();
              } else {
                // Lower-case ASCII letters lie 32 above their capitals, so 'a' (97) becomes 'A'
                // (65); other bytes pass unchanged.
                line += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
              }
            }
            // Keeps a last line that has no line feed; input ending in one adds no empty line.
            if (!line.empty()) upper.push_back(line);
            // Arguments are refused even though the outputs are already computed, which gives the
            // Problems test a mode error to look for.
            if (auto e = NoArgs(f)) return ModeError(*e);
            r.Outputs = {{"upper", upper}, {"count", {std::to_string(upper.size())}}};
            return r;
          }},
     // A mode whose "extra" output only some cases have, and that skips when asked to.
     Mode{"test-optional",
          "test mode with an optional output",
          {"input"},
          {},
          {"main"},
          [](const CaseFile& f) {
            ModeResult r;
            // The first argument picks the behaviour: "skip" returns without outputs, "extra" adds
            // the optional one, and none gives "main" alone.
            if (!f.Args.empty() && f.Args[0] == "skip") {
              r.Skip = "not here";
              return r;
            }
            r.Outputs.push_back({"main", {"m"}});
            if (!f.Args.empty() && f.Args[0] == "extra") r.Outputs.push_back({"extra", {"e"}});
            return r;
          },
          {"extra"}}}};

TEST(RunCaseTest, OptionalOutputsAndSkips) {
  EXPECT_TRUE(RunCase("a.case", "mode: test-optional\n--- input\n--- main\nm\n", false).Passed);
  EXPECT_TRUE(
      RunCase("a.case", "mode: test-optional extra\n--- input\n--- main\nm\n--- extra\ne\n", false)
          .Passed);
  // The mode answers "extra" but the case has no such section: an optional output must be expected
  // once it is given.
  const CaseOutcome missing =
      RunCase("a.case", "mode: test-optional extra\n--- input\n--- main\nm\n", false);
  EXPECT_FALSE(missing.Passed);
  EXPECT_NE(missing.Report.find("missing section \"extra\""), std::string::npos) << missing.Report;
  // The reverse case: the section is there but the mode gives no such output.
  const CaseOutcome stray =
      RunCase("a.case", "mode: test-optional\n--- input\n--- main\nm\n--- extra\ne\n", false);
  EXPECT_FALSE(stray.Passed);
  EXPECT_NE(stray.Report.find("gives no output \"extra\" for this case"), std::string::npos)
      << stray.Report;
  // The expectation is wrong on purpose; the skip must return before it is compared.
  const CaseOutcome skipped =
      RunCase("a.case", "mode: test-optional skip\n--- input\n--- main\nwrong\n", false);
  EXPECT_TRUE(skipped.Passed);
  EXPECT_EQ(skipped.Skipped, "not here");
}

TEST(RunCaseTest, PassAndFail) {
  // The blank line after "CD" separates sections and must not count as expected output.
  EXPECT_TRUE(RunCase("a.case",
                      "mode: test-echo\n--- input\nab\ncd\n--- upper\nAB\nCD\n\n--- count\n2\n",
                      false)
                  .Passed);
  // Only "upper" differs, so the report must hold one diff and nothing about "count". The header
  // "--- upper" is the fourth line of the text, hence "a.case:4".
  const CaseOutcome bad =
      RunCase("a.case", "mode: test-echo\n--- input\nab\n--- upper\nAX\n--- count\n1\n", false);
  EXPECT_FALSE(bad.Passed);
  EXPECT_EQ(
      bad.Report,
      "a.case:4: section \"upper\" differs\n"
      "--- a.case (upper, expected)\n+++ a.case (upper, actual)\n@@ -1,1 +1,1 @@\n-AX\n+AB\n");
}

TEST(RunCaseTest, Problems) {
  struct Case {
    std::string file;
    std::string want;  // start of the report
  };
  // Each entry fails at a different check, and some would also fail a later one: the case with an
  // argument lacks both expectations, yet the mode's error must be what is reported. Where "count"
  // is missing, "upper" is right, so the report starts with the missing section.
  const Case cases[] = {
      {"mode: nope\n", "a.case: unknown mode \"nope\" (known: "},
      {"mode: test-echo\n--- upper\n--- count\n",
       "a.case: mode \"test-echo\" needs a section \"input\""},
      {"mode: test-echo\n--- input\n--- tokens\n", "a.case:3: section \"tokens\" is not used"},
      {"mode: test-echo\n--- input\n--- count noeol\nx\n",
       "a.case:3: expectation section \"count\" takes no options"},
      {"mode: test-echo x\n--- input\n", "a.case: mode \"test-echo\" takes no arguments"},
      {"mode: test-echo\n--- input\nq\n--- upper\nQ\n",
       "a.case: missing section \"count\"\n--- a.case (count, expected)"},
      {"--- input\n", "a.case:1: no \"mode: NAME\" line"},
  };
  for (const Case& c : cases) {
    const CaseOutcome o = RunCase("a.case", c.file, false);
    EXPECT_FALSE(o.Passed) << c.file;
    // Only the start is compared, because the list of known modes and the diffs that follow would
    // make the full texts long.
    EXPECT_EQ(o.Report.substr(0, c.want.size()), c.want) << o.Report;
  }
}

class RunCasesTest : public ::testing::Test {
 protected:
  // The test name and process id keep tests that run at the same time apart. The directory is
  // cleared first in case an earlier process with the same id left one behind. "sub" must be
  // created here, since opening a file for writing doesn't create its directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("casetest_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const fs::path& p, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the runner reads them.
    std::ofstream(dir_ / p, std::ios::binary) << bytes;
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(dir_ / p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

// Runs the same files three times: first to report, then to update, then to confirm that the
// rewritten case passes. The order matters, as each step relies on the files the one before it
// left.
TEST_F(RunCasesTest, ReportsUpdatesAndCounts) {
  const std::string stale =
      "mode: test-echo\n--- note\nwhy\n--- input\nhi\n--- upper\nHO\n\n--- count\n1\n";
  // Placing the stale case in a subdirectory also checks that the search is recursive, while the
  // .txt file must not be counted.
  Write("sub/b.case", stale);
  Write("a.case", "mode: test-echo\n--- input\nok\n--- upper\nOK\n--- count\n1\n");
  Write("ignored.txt", "not a case");

  std::ostringstream out;
  EXPECT_EQ(RunCases(RunOptions{false, false, {dir_.string()}}, out), 1);
  EXPECT_NE(
      out.str().find("FAIL " + (dir_ / "sub/b.case").string() + ":6: section \"upper\" differs\n"),
      std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("-HO\n+HI\n"), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("\n1 passed, 1 failed\n")) << out.str();
  EXPECT_EQ(Read("sub/b.case"), stale);  // untouched without --update

  std::ostringstream upd;
  // One stream serves as both output and error, so an unexpected error message would break the
  // exact comparison below.
  EXPECT_EQ(Main({"--update", dir_.string()}, upd, upd), 0);
  EXPECT_EQ(upd.str(),
            "UPDATED " + (dir_ / "sub/b.case").string() + "\n1 updated\n2 passed, 0 failed\n");
  // Only "HO" becomes "HI": the note, the input and the blank line before "count" must survive the
  // rewrite.
  EXPECT_EQ(Read("sub/b.case"),
            "mode: test-echo\n--- note\nwhy\n--- input\nhi\n--- upper\nHI\n\n--- count\n1\n");

  std::ostringstream again;
  // A file named directly is run without a directory search, and -v is what makes the passing case
  // print a line.
  EXPECT_EQ(Main({"-v", (dir_ / "sub/b.case").string()}, again, again), 0);
  EXPECT_EQ(again.str(), "PASS " + (dir_ / "sub/b.case").string() + "\n1 passed, 0 failed\n");
}

// The skipped case has an empty "main", which would fail if compared. It must leave the exit code
// at 0 and stay out of the passed count.
TEST_F(RunCasesTest, SkippedCasesAreCountedOnTheClosingLine) {
  Write("a.case", "mode: test-optional skip\n--- input\n--- main\n");
  Write("b.case", "mode: test-optional\n--- input\n--- main\nm\n");
  std::ostringstream out;
  EXPECT_EQ(RunCases(RunOptions{false, false, {dir_.string()}}, out), 0);
  EXPECT_EQ(out.str(),
            "SKIP " + (dir_ / "a.case").string() + ": not here\n1 passed, 0 failed, 1 skipped\n");
}

// "sub" exists but is empty and "none" does not exist. Both must be reported, which shows that the
// first failure doesn't end the run.
TEST_F(RunCasesTest, MissingPathsAndEmptyDirectoriesFail) {
  std::ostringstream out;
  EXPECT_EQ(
      RunCases(RunOptions{false, false, {(dir_ / "sub").string(), (dir_ / "none").string()}}, out),
      1);
  EXPECT_NE(out.str().find("no .case files found"), std::string::npos);
  EXPECT_NE(out.str().find("no such file or directory"), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("0 passed, 2 failed\n"));
}

TEST(MainTest, Usage) {
  std::ostringstream out, err;
  // No path is a usage error with code 2, distinct from the 1 returned for failing cases.
  EXPECT_EQ(Main({}, out, err), 2);
  EXPECT_EQ(Main({"--bogus", "x"}, out, err), 2);
  EXPECT_NE(err.str().find("vyr_casetest: unknown flag --bogus"), std::string::npos);
  std::ostringstream other;
  EXPECT_EQ(Main({}, out, other, "ov_casetest"), 2);
  EXPECT_EQ(other.str(), "usage: ov_casetest [--update] [-v] [--list-modes] PATH...\n");
  std::ostringstream list;
  // Listing modes needs no path and still succeeds.
  EXPECT_EQ(Main({"--list-modes"}, list, err), 0);
  EXPECT_NE(list.str().find("test-echo\ttest mode\n"), std::string::npos);
}

}  // namespace
}  // namespace ovpolicy::casetest
