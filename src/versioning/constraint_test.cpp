/*
 * Tests constraint parsing and matching from the outside, through NewConstraint, Check and the
 * accessors. Matching is pinned by running constraints over the shared list kVersions and
 * comparing the versions that pass. Parsing is pinned by exact texts and error messages, and by a
 * comparison of the hand-written scan with a regular expression built from kVersionPattern. Adding
 * a version to kVersions therefore means going through the expected lists of the first test again.
 */
#include "versioning/constraint.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <map>
#include <string>
#include <string_view>

#include "versioning/patterns.h"

namespace ovpolicy::versioning {
namespace {

// The versions every constraint below is checked against, in ascending order.
const char* const kVersions[] = {
    "0.9.0", "1.0.0-beta", "1.0.0",      "1.0.5", "1.2.0-beta", "1.2.0-rc.1", "1.2.0", "1.2.3",
    "1.2.9", "1.3.0",      "1.5.0-beta", "1.5.0", "1.6.0-beta", "2.0.0",      "3.1.0",
};

TEST(ConstraintTest, EveryOperatorAgainstVersionTable) {
  // For each constraint the subset of kVersions that meets it.
  const std::map<std::string_view, std::vector<std::string_view>> cases = {
      {"1.2.0", {"1.2.0"}},
      {"= 1.2", {"1.2.0"}},
      {"=1.2.0-beta", {"1.2.0-beta"}},
      {"!= 1.2.0",
       {"0.9.0", "1.0.0-beta", "1.0.0", "1.0.5", "1.2.0-beta", "1.2.0-rc.1", "1.2.3", "1.2.9",
        "1.3.0", "1.5.0-beta", "1.5.0", "1.6.0-beta", "2.0.0", "3.1.0"}},
      {"> 1.2.3", {"1.2.9", "1.3.0", "1.5.0", "2.0.0", "3.1.0"}},
      {"< 1.2.0", {"0.9.0", "1.0.0", "1.0.5"}},
      {">= 1.2.3", {"1.2.3", "1.2.9", "1.3.0", "1.5.0", "2.0.0", "3.1.0"}},
      {"<= 1.0.5", {"0.9.0", "1.0.0", "1.0.5"}},
      {">= 1.5.0-alpha", {"1.5.0-beta", "1.5.0", "2.0.0", "3.1.0"}},
      {"<= 1.2.0-rc.1", {"0.9.0", "1.0.0", "1.0.5", "1.2.0-beta", "1.2.0-rc.1"}},
      {"~> 1.2.3", {"1.2.3", "1.2.9"}},
      {"~> 1.2", {"1.2.0", "1.2.3", "1.2.9", "1.3.0", "1.5.0"}},
      {"~> 1", {"1.0.0", "1.0.5", "1.2.0", "1.2.3", "1.2.9", "1.3.0", "1.5.0", "2.0.0", "3.1.0"}},
      {"~> 1.2.0-beta", {"1.2.0-beta", "1.2.0-rc.1"}},
      {">= 1.0, < 2.0", {"1.0.0", "1.0.5", "1.2.0", "1.2.3", "1.2.9", "1.3.0", "1.5.0"}},
      {" >=1.0 ,<2.0 ,!=1.2.3 ", {"1.0.0", "1.0.5", "1.2.0", "1.2.9", "1.3.0", "1.5.0"}},
      {">= 1.3, <= 1.2", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    auto c = NewConstraint(text);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    std::vector<std::string_view> got;
    for (const char* v : kVersions) {
      auto parsed = NewVersion(v);
      ASSERT_TRUE(parsed.ok());
      // Matches are gathered in the order of kVersions, so each expected list must keep that
      // order.
      if (c.value().Check(parsed.value())) got.push_back(v);
    }
    EXPECT_EQ(got, want);
  }
}

// 2.5 meets the first member and fails the second, which shows that each member can be checked
// apart from the list.
TEST(ConstraintTest, SingleConstraintChecksAlone) {
  auto cs = NewConstraint(">= 1.0, < 2.0");
  ASSERT_TRUE(cs.ok());
  ASSERT_EQ(cs.value().List().size(), 2u);
  const auto v = NewVersion("2.5").value();
  EXPECT_TRUE(cs.value().List()[0].Check(v));
  EXPECT_FALSE(cs.value().List()[1].Check(v));
  EXPECT_EQ(cs.value().List()[1].Operator(), Constraint::Op::kLess);
  // The target was written "2.0" but prints three segments, since parsing fills up with zeros.
  EXPECT_EQ(cs.value().List()[1].Target().String(), "2.0.0");
}

// The list joins its pieces with a bare comma and each piece keeps its own spaces, so the whole
// input comes back unchanged.
TEST(ConstraintTest, TextFormsKeepPiecesAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {">= 1.0", ">= 1.0"},         {"  ~>1.2 ", "  ~>1.2 "},
      {">=1.0,<2.0", ">=1.0,<2.0"}, {">= 1.0, < 2.0", ">= 1.0, < 2.0"},
      {"v1.2.3", "v1.2.3"},
  };
  for (const auto& [in, want] : cases) {
    auto c = NewConstraint(in);
    ASSERT_TRUE(c.ok()) << in;
    EXPECT_EQ(c.value().String(), want);
  }
  auto c = NewConstraint(" >= 1.0 , <2");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().List()[0].String(), " >= 1.0 ");
  EXPECT_EQ(c.value().List()[1].String(), " <2");
}

// An empty piece leaves nothing after the colon and space, and the piece " ~ 2" brings its own
// space, hence the double one. With two bad pieces the first is named. The last case fits the
// grammar, so it fails later, when the number does not fit 64 bits, and carries the version
// parser's message.
TEST(ConstraintTest, MalformedConstraints) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Malformed constraint: "},
      {">= 1.0,", "Malformed constraint: "},
      {">= 1.0,, < 2", "Malformed constraint: "},
      {"=> 1.0", "Malformed constraint: => 1.0"},
      {"^1.0", "Malformed constraint: ^1.0"},
      {">= 1.0, ~ 2", "Malformed constraint:  ~ 2"},
      {"=> 1, ^2", "Malformed constraint: => 1"},
      {">= 1.0 2.0", "Malformed constraint: >= 1.0 2.0"},
      {"> 99999999999999999999",
       "Error parsing version: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& [in, want] : cases) {
    auto c = NewConstraint(in);
    ASSERT_FALSE(c.ok()) << in;
    EXPECT_EQ(c.error().Message(), want) << in;
  }
}

// One constraint is read as this pattern reads it: optional whitespace, an operator, optional
// whitespace, a version, optional whitespace (group 1 the operator, group 2 the version).
const RE2& ConstraintGrammar() {
  static const RE2 re = [] {
    std::string_view core = kVersionPattern;
    // The inner "^" and "$" must go: left in the middle of the larger pattern, "^" could not match
    // after an operator.
    core.remove_prefix(1);
    core.remove_suffix(1);
    return "^\\s*(~>|>=|<=|!=|>|<|=|)\\s*(" + std::string(core) + ")\\s*$";
  }();
  return re;
}

// The pattern decides what is right for each text. Vertical tab and the no-break space are
// included because RE2's \s matches neither. New cases must hold no comma, which would split them
// into pieces, and no number beyond 64 bits, which the pattern accepts but NewVersion refuses.
TEST(ConstraintTest, OneConstraintReadsAsTheGrammarSays) {
  const std::string_view cases[] = {
      ">= 1.0",
      "\t>=\n1.0\r",
      "\f~>1.2\f",
      " \v1.0",
      "\v>1",
      ">=1.0 ",
      "=>1",
      ">>1",
      "<>1",
      "!1",
      "!=v1.0",
      "~ >1",
      "~>",
      "",
      " ",
      "v1.2.3-beta+meta",
      "1.0 beta",
      ">= =1",
      "=1",
      "= 1",
      "<=1.0-",
      "1.2.3+",
      "\xc2\xa0"
      "1.0",
      "1..2",
      "<  1.2.3-rc.1+b.2",
      "~>-1",
      ">=v",
      "v",
      "0",
      std::string_view("> 1\0", 4),
      "1.0.0-~x",
      "< 01.002",
  };
  for (std::string_view in : cases) {
    re2::StringPiece op, version;
    const bool matches =
        RE2::FullMatch(re2::StringPiece(in.data(), in.size()), ConstraintGrammar(), &op, &version);
    auto got = NewConstraint(in);
    if (!matches) {
      ASSERT_FALSE(got.ok()) << in;
      EXPECT_EQ(got.error().Message(), "Malformed constraint: " + std::string(in)) << in;
      continue;
    }
    // The operator and version the grammar finds, written plainly, give the same constraint.
    auto plain = NewConstraint(op.as_string() + " " + version.as_string());
    ASSERT_TRUE(plain.ok()) << in;
    ASSERT_TRUE(got.ok()) << in;
    EXPECT_EQ(got.value().String(), std::string(in));
    // The two constraints differ in their kept text, so they are compared by their answers over
    // the version list.
    for (const char* v : kVersions) {
      auto version = NewVersion(v);
      ASSERT_TRUE(version.ok()) << v;
      EXPECT_EQ(got.value().Check(version.value()), plain.value().Check(version.value()))
          << in << " on " << v;
    }
  }
}

}  // namespace
}  // namespace ovpolicy::versioning
