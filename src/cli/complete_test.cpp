/*
 * Checks the completion engine on two small trees: one of plain command words and flags, and one
 * nested tree with predictors. The cases go through Complete as a shell request would, and the
 * last test looks at the word splitting alone.
 */
#include "cli/complete.h"

#include <gtest/gtest.h>

namespace ovpolicy::cli::complete {
namespace {

// Indexing the maps inserts default entries, so these commands have no children and these flags no
// predictor.
Command ProgramTree() {
  Command root;
  for (const char* w : {"test", "validate", "version"}) root.Sub[w];
  for (const char* f : {"-autocomplete-install", "-autocomplete-uninstall", "-help", "-version"}) {
    root.Flags[f];
  }
  return root;
}

using Lines = std::vector<std::string>;

TEST(Complete, Candidates) {
  struct Case {
    std::string line;
    std::optional<std::string> point;
    Lines want;
  };
  // The program name and its space take 9 bytes, so point 11 cuts "ovpolicy vaXYZ" down to
  // "ovpolicy va". The points -1, 99 and x are refused, and the whole line is completed instead.
  const Case cases[] = {
      {"ovpolicy ", std::nullopt, {"test", "validate", "version"}},
      {"ovpolicy va", std::nullopt, {"validate"}},
      {"ovpolicy v", std::nullopt, {"validate", "version"}},
      {"ovpolicy -",
       std::nullopt,
       {"-autocomplete-install", "-autocomplete-uninstall", "-help", "-version"}},
      {"ovpolicy -h", std::nullopt, {"-help"}},
      {"ovpolicy abc", std::nullopt, {}},
      {"ovpolicy", std::nullopt, {"test", "validate", "version"}},  // completes the empty word
      {"ovpolicy version ", std::nullopt, {}},
      {"ovpolicy version -", std::nullopt, {}},
      {"ovpolicy vaXYZ", "11", {"validate"}},
      {"ovpolicy te", "-1", {"test"}},
      {"ovpolicy te", "99", {"test"}},
      {"ovpolicy te", "x", {"test"}},
      {"ovpolicy va", "11", {"validate"}},
      {"ovpolicy --x=te", std::nullopt, {"test"}},
      {"ovpolicy\t\u3000t", std::nullopt, {"test"}},
      {"ovpolicy \xff", std::nullopt, {}},
  };
  const Command root = ProgramTree();
  for (const Case& tc : cases) {
    Request r{tc.line, tc.point, false};
    const Answer a = Complete(root, r);
    EXPECT_EQ(a.Candidates, tc.want) << tc.line;
    // Without Debug, even a refused point leaves no message.
    EXPECT_TRUE(a.Trace.empty());
  }
}

TEST(Complete, Trace) {
  const Command root = ProgramTree();
  // The Options message is built before the prefix filter, so test and version show up there
  // although they do not match "va".
  Answer a = Complete(root, Request{"ovpolicy vaXY", "11", true});
  EXPECT_EQ(a.Trace, (Lines{"Completing phrase: ovpolicy va", "Completing last field: va",
                            "Options: [test validate version]", "Matches: [validate]"}));
  // The refused point is reported first, then the full line is completed. The dash adds the flags
  // to the options, and the command words drop out in the filter.
  a = Complete(root, Request{"ovpolicy -", "abc", true});
  EXPECT_EQ(a.Trace, (Lines{"Failed parsing point abc: parsing \"abc\": invalid syntax",
                            "Completing phrase: ovpolicy -", "Completing last field: -",
                            "Options: [test validate version -autocomplete-install "
                            "-autocomplete-uninstall -help -version]",
                            "Matches: [-autocomplete-install -autocomplete-uninstall -help "
                            "-version]"}));
  // This number is too large even for the unsigned parse, whereas -2 further down parses and then
  // fails the check against the line's length.
  a = Complete(root, Request{"ovpolicy ", "99999999999999999999", true});
  EXPECT_EQ(a.Trace[0],
            "Failed parsing point 99999999999999999999: parsing "
            "\"99999999999999999999\": value out of range");
  a = Complete(root, Request{"ovpolicy ", "-2", true});
  EXPECT_EQ(a.Trace[0], "Failed parsing point -2: out of range for a line of 9 bytes");
}

TEST(Complete, NestedTreeFlagsAndPredictors) {
  Command root;
  Command& a = root.Sub["a"];
  a.Sub["b"];
  a.Flags["-level"] = [](const Args&) { return Lines{"1", "2"}; };
  a.Flags["plain"];
  // The name carries the count of words left below the subcommand, which is 1 when just the empty
  // last word remains.
  a.Args = [](const Args& args) { return Lines{"file-" + std::to_string(args.All.size())}; };
  root.GlobalFlags["-global"];
  struct Case {
    std::string line;
    Lines want;
  };
  // Splitting at "=" makes -level the completed word, so "-level " and "-level=" reach the same
  // predictor. In the last row the unknown x is skipped on the way to a.
  const Case
      cases[] =
          {
              {"p a ", {"b", "plain", "file-1"}},
              {"p a -", {"-level", "-global"}},  // the command's flags, then the global ones
              {"p a -level ", {"1", "2"}},
              {"p a -level=", {"1", "2"}},
              {"p a b ", {}},
              {"p x a ", {"b", "plain", "file-1"}},
          };
  for (const Case& tc : cases) {
    EXPECT_EQ(Complete(root, Request{tc.line, std::nullopt, false}).Candidates, tc.want) << tc.line;
  }
}

TEST(Complete, ParseArgs) {
  // The double space makes no empty word, while the closing "=" does.
  const Args a = ParseArgs("prog  one two=three=");
  EXPECT_EQ(a.All, (Lines{"one", "two", "three", ""}));
  EXPECT_EQ(a.Completed, (Lines{"one", "two", "three"}));
  EXPECT_EQ(a.Last, "");
  EXPECT_EQ(a.LastCompleted, "three");
  // With no program name to drop, there is still one empty word to complete.
  EXPECT_EQ(ParseArgs("").All, (Lines{""}));
}

}  // namespace
}  // namespace ovpolicy::cli::complete
