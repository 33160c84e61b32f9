/*
 * Checks tokens and their ranges by scanning short literal buffers, mostly with the line splitter,
 * and comparing the whole token list at once. Later tests drive the scanner by hand, with split
 * functions that fail, claim too much or make no progress, to pin down what it reports after it
 * stops.
 */
#include "vyr/range_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::vyr {
namespace {

struct Tok {
  std::string bytes;
  Range range;
  bool operator==(const Tok&) const = default;
};

// Prints byte offsets as well, because the range's own text shows only lines and columns.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << '"' << t.bytes << "\" " << t.range.String() << " [" << t.range.Start.Byte << ','
            << t.range.End.Byte << ')';
}

// Stops at the first false, which may mean the end or an error; the caller has to ask the scanner
// which.
std::vector<Tok> ScanAll(RangeScanner& sc) {
  std::vector<Tok> out;
  while (sc.Scan()) out.push_back(Tok{std::string(sc.Bytes()), sc.Range()});
  return out;
}

std::vector<Tok> Lines(std::string_view buf) {
  RangeScanner sc = NewRangeScanner(buf, "t.vyr", ScanLines);
  return ScanAll(sc);
}

Range R(Pos a, Pos b) { return Range{"t.vyr", a, b}; }

TEST(RangeScannerTest, CrLfLines) {
  // The first token ends before the CR at byte 1, yet the second starts at byte 3, after both
  // line-ending bytes.
  EXPECT_EQ(Lines("a\r\nb"),
            (std::vector<Tok>{{"a", R({1, 1, 0}, {1, 2, 1})}, {"b", R({2, 1, 3}, {2, 2, 4})}}));
}

TEST(RangeScannerTest, EmptyLineIsEmptyRange) {
  EXPECT_EQ(Lines("a\n\nb"), (std::vector<Tok>{{"a", R({1, 1, 0}, {1, 2, 1})},
                                               {"", R({2, 1, 2}, {2, 1, 2})},
                                               {"b", R({3, 1, 3}, {3, 2, 4})}}));
}

TEST(RangeScannerTest, ColumnsCountClusters) {
  // e + combining acute is one column; a tab is one column; a final line feed ends the scan.
  EXPECT_EQ(Lines("e\xCC\x81x\tz\n"),
            (std::vector<Tok>{{"e\xCC\x81x\tz", R({1, 1, 0}, {1, 5, 6})}}));
}

TEST(RangeScannerTest, LoneCrBreaksTheLine) {
  // The line splitter keeps the lone CR inside the token; the position still moves on a line.
  EXPECT_EQ(Lines("ab\rcd\nx"), (std::vector<Tok>{{"ab\rcd", R({1, 1, 0}, {2, 3, 5})},
                                                  {"x", R({3, 1, 6}, {3, 2, 7})}}));
}

TEST(RangeScannerTest, InvalidBytesAreOneColumnEach) {
  EXPECT_EQ(Lines("\xFF\xFEz"), (std::vector<Tok>{{"\xFF\xFEz", R({1, 1, 0}, {1, 4, 3})}}));
}

// The scan ends before the split function is called, so no error can arise.
TEST(RangeScannerTest, EmptyBufferGivesNothing) {
  RangeScanner sc = NewRangeScanner("", "t.vyr", ScanLines);
  EXPECT_FALSE(sc.Scan());
  EXPECT_FALSE(sc.Err().has_value());
}

TEST(RangeScannerTest, ExhaustedKeepsLastRange) {
  RangeScanner sc = NewRangeScanner("ab\n", "t.vyr", ScanLines);
  ASSERT_TRUE(sc.Scan());
  EXPECT_FALSE(sc.Scan());
  EXPECT_FALSE(sc.Scan());
  // A scan at the end of the buffer returns early and leaves the range untouched.
  EXPECT_EQ(sc.Range(), R({1, 1, 0}, {1, 3, 2}));
}

TEST(RangeScannerTest, FragmentStartsAtGivenPosition) {
  // The column offset applies to the first line only: "cd" starts at column 1, while bytes go on
  // from 100 to 103.
  RangeScanner sc = NewRangeScannerFragment("ab\ncd", "t.vyr", Pos{10, 4, 100}, ScanLines);
  EXPECT_EQ(ScanAll(sc), (std::vector<Tok>{{"ab", R({10, 4, 100}, {10, 6, 102})},
                                           {"cd", R({11, 1, 103}, {11, 3, 105})}}));
}

TEST(RangeScannerTest, SplitErrorStopsTheScanner) {
  int calls = 0;
  SplitFunc failing = [&](std::string_view data, bool atEnd) -> SplitResult {
    if (++calls == 2) return SplitResult{0, std::nullopt, "bad input"};
    return ScanLines(data, atEnd);
  };
  RangeScanner sc = NewRangeScanner("ab\ncd\nef", "t.vyr", failing);
  ASSERT_TRUE(sc.Scan());
  EXPECT_FALSE(sc.Scan());
  ASSERT_TRUE(sc.Err().has_value());
  EXPECT_EQ(*sc.Err(), "bad input");
  EXPECT_EQ(sc.Range(), R({2, 1, 3}, {2, 1, 3}));
  EXPECT_EQ(sc.Bytes(), "");
  EXPECT_FALSE(sc.Scan());  // failed for good
  // A third call would show that the stored error did not stop the scanner.
  EXPECT_EQ(calls, 2);
}

TEST(RangeScannerTest, MisbehavingSplitFunctionsFail) {
  SplitFunc greedy = [](std::string_view data, bool) {
    // Claims four bytes of a three-byte buffer.
    return SplitResult{data.size() + 1, data, std::nullopt};
  };
  RangeScanner a = NewRangeScanner("abc", "t.vyr", greedy);
  EXPECT_FALSE(a.Scan());
  EXPECT_TRUE(a.Err().has_value());

  SplitFunc stuck = [](std::string_view data, bool) {
    // The token is empty but present, so it counts as produced; an absent one would end the scan
    // at once.
    return SplitResult{0, data.substr(0, 0), std::nullopt};
  };
  RangeScanner b = NewRangeScanner("abc", "t.vyr", stuck);
  int produced = 0;
  while (b.Scan()) ++produced;
  EXPECT_EQ(produced, 100);
  EXPECT_TRUE(b.Err().has_value());
}

TEST(RangeScannerTest, TokenLongerThanItsLineIsCutAtTheConsumedBytes) {
  // A split function whose token is only part of what it consumed: the token's end is the
  // position after the clusters that cover it.
  SplitFunc firstByte = [](std::string_view data, bool) {
    return SplitResult{data.size(), data.substr(0, 1), std::nullopt};
  };
  RangeScanner sc = NewRangeScanner("e\xCC\x81zz", "t.vyr", firstByte);
  ASSERT_TRUE(sc.Scan());
  // The one-byte token lies inside a three-byte cluster, so its range extends to byte 3.
  EXPECT_EQ(sc.Range(), R({1, 1, 0}, {1, 2, 3}));
  EXPECT_FALSE(sc.Scan());
}

}  // namespace
}  // namespace ovpolicy::vyr
