/*
 * Runs tables of literal texts through version parsing, ordering and the "~>" bound, then holds
 * ScanVersion to the regular expression in kVersionPattern. The parsing tests call NewVersion
 * themselves so they can look at the error, while the others go through V, which expects success.
 * The last test reads generated texts both ways and compares the verdicts and the captured groups,
 * so a change to the grammar has to reach the pattern and the scan together.
 */
#include "versioning/version.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "versioning/collection.h"
#include "versioning/patterns.h"

namespace ovpolicy::versioning {
namespace {

// A text that does not parse records a failure and yields version 0, so the calling test goes on
// to its other rows. ASSERT_TRUE would not compile here, because it returns without a value from
// the enclosing function.
Version V(std::string_view text) {
  auto r = NewVersion(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().Message());
  return r.ok() ? r.value() : NewVersion("0").value();
}

TEST(VersionTest, ParsesLooseForms) {
  struct Case {
    std::string_view in, string, pre, meta;
    std::vector<std::int64_t> segments;
    // Counts the parts before padding: "v1.2" has the segments {1, 2, 0} but 2 written parts.
    int written;
  };
  // The tag begins after the first dash, so "1.2.3--x~y" keeps the second dash in its tag "-x~y".
  // "1.2.3beta" has no dash, and the canonical text gains one. Leading zeros vanish from the
  // canonical text, yet Original still returns "007.01".
  const Case cases[] = {
      {"1.2.3", "1.2.3", "", "", {1, 2, 3}, 3},
      {"v1.2", "1.2.0", "", "", {1, 2, 0}, 2},
      {"1", "1.0.0", "", "", {1, 0, 0}, 1},
      {"1.2.3.4", "1.2.3.4", "", "", {1, 2, 3, 4}, 4},
      {"1.2.3beta", "1.2.3-beta", "beta", "", {1, 2, 3}, 3},
      {"1.2.3-4", "1.2.3-4", "4", "", {1, 2, 3}, 3},
      {"1.2.3-rc.1", "1.2.3-rc.1", "rc.1", "", {1, 2, 3}, 3},
      {"1.2.3--x~y", "1.2.3--x~y", "-x~y", "", {1, 2, 3}, 3},
      {"1.2.3+build.5", "1.2.3+build.5", "", "build.5", {1, 2, 3}, 3},
      {"1.0-beta.2+exp.sha", "1.0.0-beta.2+exp.sha", "beta.2", "exp.sha", {1, 0, 0}, 2},
      {"1.2.3-", "1.2.3--", "-", "", {1, 2, 3}, 3},  // a lone dash is a letter-class tag
      {"007.01", "7.1.0", "", "", {7, 1, 0}, 2},
      {"9223372036854775807", "9223372036854775807.0.0", "", "", {INT64_MAX, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    auto r = NewVersion(c.in);
    // Stops the test at the first row that fails to parse, since value() below needs a successful
    // result.
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const Version& v = r.value();
    EXPECT_EQ(v.String(), c.string);
    EXPECT_EQ(v.Prerelease(), c.pre);
    EXPECT_EQ(v.Metadata(), c.meta);
    EXPECT_EQ(v.Segments64(), c.segments);
    EXPECT_EQ(v.WrittenSegments(), c.written);
    EXPECT_EQ(v.Original(), c.in);
  }
}

TEST(VersionTest, RejectsMalformedText) {
  // Two kinds of failure: text outside the grammar is echoed whole, outer blanks included, while
  // well-formed text with too large a number names just that part. In "1.9223372036854775808" the
  // second part is one above INT64_MAX, and the leading "1." is not quoted.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" 1.2.3", "Malformed version:  1.2.3"},
      {"1..2", "Malformed version: 1..2"},
      {"v", "Malformed version: v"},
      {"", "Malformed version: "},
      {"1.2.3 ", "Malformed version: 1.2.3 "},
      {"1.2.3+", "Malformed version: 1.2.3+"},
      {"V1.2", "Malformed version: V1.2"},
      {"1.2.3-beta..1", "Malformed version: 1.2.3-beta..1"},
      {"1.2.3_4", "Malformed version: 1.2.3_4"},
      {"12345678901234567890.1",
       "Error parsing version: parsing \"12345678901234567890\": value out of range"},
      {"1.9223372036854775808",
       "Error parsing version: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& [in, want] : cases) {
    auto r = NewVersion(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Message(), want);
  }
  auto r = NewVersion("12345678901234567890");
  ASSERT_FALSE(r.ok());
  // The number's own error stays reachable as the cause, without the "Error parsing version: "
  // prefix.
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "parsing \"12345678901234567890\": value out of range");
}

TEST(VersionTest, ComparesAsTable) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  const Case cases[] = {
      {"1.2.0", "v1.2", 0},
      {"1.0.0", "1.0.0.0", 0},
      {"1.0.0.1", "1.0.0", 1},
      {"1.0.0", "1.0.0.1", -1},
      {"1.2.3", "1.2.3+build.5", 0},
      {"1.2.3+a", "1.2.3+b", 0},
      {"1.2.3", "1.10.0", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0", "1.0.0-alpha", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-alpha.beta", "1.0.0-alpha", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha", 1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-rc.1", "1.0.0-rc.1", 0},
      // Segment counts differ: the pre-release is not consulted.
      {"1.0.0.0-beta", "1.0.0", 0},
      {"1.0.1-beta", "1.0.0.5", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(V(c.a).Compare(V(c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must negate the result, so each row covers both directions: 1.2.3 against
    // 1.10.0 wants -1, and 1.10.0 against 1.2.3 wants 1.
    EXPECT_EQ(V(c.b).Compare(V(c.a)), -c.want) << c.b << " vs " << c.a;
    EXPECT_EQ(V(c.a).Equal(V(c.b)), c.want == 0);
    EXPECT_EQ(V(c.a).LessThan(V(c.b)), c.want < 0);
    EXPECT_EQ(V(c.a).LessThanOrEqual(V(c.b)), c.want <= 0);
    EXPECT_EQ(V(c.a).GreaterThan(V(c.b)), c.want > 0);
    EXPECT_EQ(V(c.a).GreaterThanOrEqual(V(c.b)), c.want >= 0);
  }
}

TEST(VersionTest, EqualOnAbsentVersions) {
  const Version a = V("1.0"), b = V("1.0.0"), c = V("2");
  EXPECT_TRUE(Equal(nullptr, nullptr));
  EXPECT_FALSE(Equal(&a, nullptr));
  EXPECT_FALSE(Equal(nullptr, &a));
  // "1.0" is padded to 1.0.0, so versions written with different numbers of parts are equal.
  EXPECT_TRUE(Equal(&a, &b));
  EXPECT_FALSE(Equal(&a, &c));
}

TEST(VersionTest, CollectionSortsPrereleasesInOrder) {
  // "alpha.beta" is left out: it sorts below "alpha" but above "alpha.1", so it has no place
  // in a total order.
  const std::vector<std::string_view> want = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",      "1.2",          "1.10.0",
  };
  Collection c;
  for (auto it = want.rbegin(); it != want.rend(); ++it) c.push_back(V(*it));
  // The reversed list has 1.0.1 at index 2 and 1.0.0-beta at index 7; swapping them gives Sort an
  // input that is neither ordered nor exactly reversed.
  std::swap(c[2], c[7]);
  Sort(c);
  ASSERT_EQ(c.size(), want.size());
  // Compares the text as written, because the canonical form of "1.2" would be "1.2.0".
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(c[i].Original(), want[i]) << i;
}

TEST(VersionTest, PessimisticUpperBound) {
  // For 1.2.3 the second-to-last written part is the 2, which becomes 3 with a zero after it. For
  // 1.2 it is the 1, giving 2 and then zeros up to three parts. A pre-release tag does not carry
  // over to the bound.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.2.3", "1.3.0"},
      {"1.2", "2.0.0"},
      {"1.2.3.4", "1.2.4.0"},
      {"1.2.3-beta", "1.3.0"},
  };
  for (const auto& [in, want] : cases) {
    auto up = PessimisticUpperBound(V(in));
    ASSERT_TRUE(up.has_value()) << in;
    EXPECT_EQ(up->String(), want) << in;
  }
  // Padding turns "1" into {1, 0, 0}, so the choice has to rest on the written count and not on
  // the number of segments.
  EXPECT_FALSE(PessimisticUpperBound(V("1")).has_value());
  EXPECT_FALSE(PessimisticUpperBound(V("v5-beta")).has_value());
}

// Whether `text` matches the version pattern, compiled, and what its groups capture.
bool PatternMatch(std::string_view text, VersionParts& out) {
  // Static, so the pattern is compiled once and not again for each of the tens of thousands of
  // calls.
  static const RE2 re(re2::StringPiece(kVersionPattern.data(), kVersionPattern.size()));
  // Slot 0 is the whole match, which leaves slots 1 to 11 for the capture groups. A group that
  // took no part comes back empty.
  re2::StringPiece g[12];
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH, g,
                12)) {
    return false;
  }
  auto view = [](const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); };
  // These views point into `text`, so `out` is valid only as long as the caller's string is.
  out = VersionParts{view(g[1]), view(g[4]), view(g[7]), view(g[10])};
  return true;
}

// The scan agrees with the compiled pattern on every text of up to five characters over an
// alphabet of each kind of character the grammar tells apart, and on longer, usual versions.
TEST(VersionTest, ScanReadsAsThePattern) {
  std::vector<std::string> texts = {
      "1.2.3",
      "v1.2.3-beta.1+build.5",
      "1.0.0-rc.1",
      "1.2-3a.b",
      "1.0--x",
      "1.0-~",
      "1.0-.a",
      "10.20.30.40",
      "1.2.3+a+b",
      "1.2.3-a+b.c",
      "0.9.0-1.2.beta",
      "1.2.3-beta..1",
      "v0.0.0-0+0.0",
      "1.a.2",
      "1.0-a_b",
      "1.0\xc3\xa9",
      std::string("1.0\0", 4),
  };
  const std::string alphabet = "1.-+av~Z_";
  std::vector<std::string> level = {""};
  // Each round extends every text of the previous length by each of the 9 characters: 9, 81, 729,
  // 6561 and 59049 texts, 66429 in all.
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const auto& prefix : level) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    // The texts must be copied out before `next` is moved into `level`.
    texts.insert(texts.end(), next.begin(), next.end());
    level = std::move(next);
  }
  texts.push_back("");
  int matched = 0;
  for (const auto& text : texts) {
    VersionParts want;
    VersionParts got;
    const bool matches = PatternMatch(text, want);
    ASSERT_EQ(ScanVersion(text, got), matches) << text;
    // Where both readers reject a text there are no groups to compare.
    if (!matches) continue;
    ++matched;
    EXPECT_EQ(got.Segments, want.Segments) << text;
    EXPECT_EQ(got.DigitPrerelease, want.DigitPrerelease) << text;
    EXPECT_EQ(got.LetterPrerelease, want.LetterPrerelease) << text;
    EXPECT_EQ(got.Metadata, want.Metadata) << text;
  }
  // Guards against an empty success: if both readers rejected nearly everything, the comparisons
  // above would hardly run.
  EXPECT_GT(matched, 1000);
}

}  // namespace
}  // namespace ovpolicy::versioning
