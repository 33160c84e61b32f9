/*
 * Covers the text helpers and the two places where version advice is chosen. ComposeResourceDiag
 * gets hand-built failure maps against a small set of resolved schemas, and MergeDirectional gets
 * ready-made results per version, so neither needs a trial evaluation. Expected strings are
 * written out in full because the wording itself is under test.
 */
#include <gtest/gtest.h>

#include "validate/validator.h"

namespace ovpolicy::validate {
namespace {

value::ValueType Obj() { return value::ValueType::EmptyObject(); }

// Gives every resource type the same empty object schema, since the advice depends only on which
// version contains a type and not on its attributes.
ProviderContribution Contrib(std::string type, Bound bound, std::string version,
                             std::vector<std::string> resources) {
  ProviderContribution c;
  c.Type = std::move(type);
  c.Bound = bound;
  c.Version = std::move(version);
  for (auto& r : resources) c.Resources[r] = Obj();
  return c;
}

// The last case shows that advice can be stacked: periods inside the text stay and only the
// trailing one is normalized.
TEST(AppendDetailTest, OnePeriodThenBlankLine) {
  struct Case {
    const char* detail;
    const char* want;
  } cases[] = {{"a...", "a.\n\nAdvice."},
               {"a", "a.\n\nAdvice."},
               {"", ".\n\nAdvice."},
               {"a.\n\nFirst.", "a.\n\nFirst.\n\nAdvice."}};
  for (const auto& c : cases) {
    vyr::Diagnostic d(vyr::DiagError, "s", c.detail);
    AppendDetail(d, "Advice.");
    EXPECT_EQ(d.Detail, c.want) << c.detail;
  }
}

TEST(AbbreviateTypesTest, SortsAndCounts) {
  std::vector<std::string> five{"e", "c", "a", "d", "b"};
  EXPECT_EQ(AbbreviateTypes(five, 3), "a, b, c, and 2 more");
  // The helper sorts its argument in place, so the caller's vector now starts with "a" instead of
  // "e".
  EXPECT_EQ(five.front(), "a");
  std::vector<std::string> two{"b", "a"};
  EXPECT_EQ(AbbreviateTypes(two, 3), "a, b");
  std::vector<std::string> three{"c", "b", "a"};
  EXPECT_EQ(AbbreviateTypes(three, 3), "a, b, c");
}

// Empty versions take two forms: "that version" where a label is needed, and nothing at all after
// the provider type, as in "but not example."
TEST(AdviceTextTest, VersionLabels) {
  vyr::Diagnostic d(vyr::DiagError, "s", "x");
  DetailNeither(d, "1.0.0", "", "example");
  EXPECT_EQ(d.Detail,
            "x.\n\nThis is valid in neither the lower (v1.0.0) nor the upper (that version) "
            "supported version of example.");
  vyr::Diagnostic l(vyr::DiagError, "s", "x");
  DetailLowerMax(l, "example", "");
  EXPECT_EQ(l.Detail,
            "x.\n\nThis is valid for the lower bound but not example. Lower example's maximum "
            "version below that version to keep this policy, or stop relying on it.");
  vyr::Diagnostic r(vyr::DiagError, "s", "x");
  DetailRaiseMin(r, "example", "1.0.0");
  EXPECT_EQ(r.Detail,
            "x.\n\nThis is valid for the upper bound but not example v1.0.0. Raise example's "
            "minimum version above v1.0.0, where it becomes available.");
}

// The advice rules of a composed resource group, tried in order against hand-built failures.
class ComposeTest : public ::testing::Test {
 protected:
  // The provider "example" gets two versions, index 0 for the lower bound and index 1 for the
  // upper. Five types exist in both, example_lo only in the first and example_up only in the
  // second. The provider "other" has a single version, so its failures cannot point to a bound.
  void SetUp() override {
    auto lower =
        Contrib("example", Bound::Lower, "1.0.0",
                {"example_a", "example_b", "example_c", "example_d", "example_e", "example_lo"});
    auto upper =
        Contrib("example", Bound::Upper, "2.0.0",
                {"example_a", "example_b", "example_c", "example_d", "example_e", "example_up"});
    auto other = Contrib("other", Bound::Unknown, "3.0.0", {"other_a"});
    rs = NewResolvedSchemas({lower, upper, other});
    // A plain pointer into `rs`, which the fixture keeps alive for as long as the validator uses
    // it.
    v.Resolved = rs.get();
  }

  std::string Compose(const std::string& label, const FailuresByType& byType) {
    auto rep = vyr::MakeDiagnostic(vyr::DiagError, "Problem", "Detail.");
    auto d = v.ComposeResourceDiag(rep, label, byType);
    // The result must be a new object even when no advice is added.
    EXPECT_NE(d, rep);
    EXPECT_EQ(rep->Detail, "Detail.");  // the representative itself is never changed
    // Returns only what was appended. The original detail ends in one period, which is removed and
    // put back, so the prefix has the same length either way.
    return d->Detail.substr(std::string("Detail.").size());
  }

  // Failure maps are keyed by version index, and their bounds and versions must agree with SetUp,
  // because the advice quotes the version given here.
  static std::map<std::size_t, VersionFailure> Both() {
    return {{0, {Bound::Lower, "1.0.0"}}, {1, {Bound::Upper, "2.0.0"}}};
  }
  static std::map<std::size_t, VersionFailure> Upper() { return {{1, {Bound::Upper, "2.0.0"}}}; }
  static std::map<std::size_t, VersionFailure> Lower() { return {{0, {Bound::Lower, "1.0.0"}}}; }

  std::shared_ptr<const ResolvedSchemas> rs;
  Validator v;
};

TEST_F(ComposeTest, Rules) {
  const std::string lowerMax =
      "\n\nThis is valid for the lower bound but not example v2.0.0. Lower example's maximum "
      "version below v2.0.0 to keep this policy, or stop relying on it.";
  const std::string raiseMin =
      "\n\nThis is valid for the upper bound but not example v1.0.0. Raise example's minimum "
      "version above v1.0.0, where it becomes available.";
  const std::string neither =
      "\n\nThis is valid in neither the lower (v1.0.0) nor the upper (v2.0.0) supported version "
      "of example.";
  const std::string across = "\n\nThis is not valid across all of the supported provider versions.";
  // example_a exists in both versions, so a failure in just one is partial. Index 1 is the last
  // version and leads to lowering the maximum; index 0 leads to raising the minimum.
  EXPECT_EQ(Compose("example_a", {{"example_a", Upper()}}), lowerMax);
  EXPECT_EQ(Compose("example_a", {{"example_a", Lower()}}), raiseMin);
  // Failing in 2 of 2 versions leaves nothing partial, and both bounds are recorded, so the
  // "neither" rule applies.
  EXPECT_EQ(Compose("example_a", {{"example_a", Both()}}), neither);
  // Missing from the upper release: the lower one only holds it, so index 1 is partial.
  EXPECT_EQ(Compose("example_lo", {{"example_lo", Upper()}}), lowerMax);
  // Present only in the upper release and failing there: everywhere it exists, no lower entry.
  EXPECT_EQ(Compose("example_up", {{"example_up", Upper()}}), "");
  // Wildcards: four of five fail everywhere: the list, no version advice.
  EXPECT_EQ(Compose("example_?*", {{"example_a", Both()},
                                   {"example_b", Both()},
                                   {"example_c", Both()},
                                   {"example_d", Both()}}),
            "");  // "example_?*" matches nothing owned, so e is 0 and no list is added
  // Each of the four types fails in both versions that have it, and the pattern matches more types
  // than these, so the list appears. It is sorted, shows three names and counts the fourth.
  EXPECT_EQ(Compose("example_*", {{"example_e", Both()},
                                  {"example_b", Both()},
                                  {"example_c", Both()},
                                  {"example_d", Both()}}),
            "\n\nThis is not present on example_b, example_c, example_d, and 1 more.");
  // Two types fail, but both at index 1, so the partial map has one entry and the advice stays
  // specific.
  EXPECT_EQ(Compose("example_*", {{"example_a", Upper()}, {"example_b", Upper()}}), lowerMax);
  // Partial in two versions across types: the general advice.
  EXPECT_EQ(Compose("example_*", {{"example_a", Upper()}, {"example_b", Lower()}}), across);
  // Two providers in one group: at most the list.
  EXPECT_EQ(Compose("*", {{"example_a", Upper()}, {"other_a", {{0, {Bound::Unknown, "3.0.0"}}}}}),
            "\n\nThis is not present on other_a.");
}

// Three diagnostics over two versions cover each direction: one in both versions, one only in the
// lower and one only in the upper.
TEST(MergeDirectionalTest, ProviderAdvice) {
  auto rs = NewResolvedSchemas({Contrib("example", Bound::Lower, "1.0.0", {}),
                                Contrib("example", Bound::Upper, "2.0.0", {})});
  const Provider& p = rs->Providers.at("example");
  auto a = vyr::MakeDiagnostic(vyr::DiagError, "A", "a");
  auto aAgain = vyr::MakeDiagnostic(vyr::DiagError, "A", "a");
  auto b = vyr::MakeDiagnostic(vyr::DiagError, "B", "b");
  auto c = vyr::MakeDiagnostic(vyr::DiagError, "C", "c");
  // aAgain is a separate object with the same text, so it joins the group of `a` by key and not by
  // pointer.
  std::vector<VersionResult> results{{0, Bound::Lower, "1.0.0", {a, c}},
                                     {1, Bound::Upper, "2.0.0", {b, aAgain}}};
  auto out = MergeDirectional(results, p);
  // Four diagnostics become three groups in the order they are first seen: A, C, B.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->Detail,
            "a.\n\nThis is valid in neither the lower (v1.0.0) nor the upper (v2.0.0) supported "
            "version of example.");
  EXPECT_EQ(out[1]->Summary, "C");
  EXPECT_NE(out[1]->Detail.find("valid for the upper bound but not example v1.0.0"),
            std::string::npos);
  EXPECT_NE(out[2]->Detail.find("valid for the lower bound but not example v2.0.0"),
            std::string::npos);
  // The input diagnostic keeps its text, which is also why it can be used again below.
  EXPECT_EQ(a->Detail, "a");

  // With a single version of unknown bound there is no range to adjust, so the detail comes back
  // without advice.
  auto single = NewResolvedSchemas({Contrib("solo", Bound::Unknown, "1.0.0", {})});
  auto one = MergeDirectional({{0, Bound::Unknown, "1.0.0", {a}}}, single->Providers.at("solo"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->Detail, "a");
}

}  // namespace
}  // namespace ovpolicy::validate
