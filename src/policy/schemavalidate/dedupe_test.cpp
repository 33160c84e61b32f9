/*
 * Pins the exact text of the two keys, then checks which diagnostics the two filters keep. Kept
 * entries are compared as pointers, so the tests show that the first object survives and not
 * merely an equal one.
 */
#include "policy/schemavalidate/dedupe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using types::PolicyType;

// Each call builds a new object, so two diagnostics with equal text still differ as pointers.
vyr::DiagnosticPtr Diag(std::string summary, std::string detail) {
  return diagnostics::Error(std::move(summary)).WithDetail(std::move(detail)).Build();
}

vyr::Range At(int line) { return vyr::Range{"f.vyr", vyr::Pos{line, 1, 0}, vyr::Pos{line, 4, 3}}; }

TEST(DiagKeyTest, SeparatesSummaryDetailAndSubject) {
  auto bare = Diag("S", "D");
  // The literal is split because a hex escape takes in every hex digit after it, and `D` is one:
  // "\x1FD" would be read as a single escape. The key ends in a separator even without a subject.
  EXPECT_EQ(DiagKey(*bare),
            "S\x1F"
            "D\x1F");
  auto located = Diag("S", "D");
  located->Subject = At(2);
  EXPECT_EQ(DiagKey(*located),
            "S\x1F"
            "D\x1F"
            "f.vyr:2,1-4");
  // The separators keep a summary ending where a detail starts apart.
  EXPECT_NE(DiagKey(*Diag("SD", "")), DiagKey(*Diag("S", "D")));
}

TEST(AttributionKeyTest, JoinsTheFirstAttributionOnTheChain) {
  auto d = Diag("S", "D");
  EXPECT_EQ(AttributionKey(*d), "");
  diagnostics::ForDiagnostic(d).WithEvaluateResult(types::EvaluateResult::Error);
  // An extra of another kind on the chain does not count as an attribution.
  EXPECT_EQ(AttributionKey(*d), "");

  struct Case {
    PolicyType kind;
    std::string want;
  };
  // The last case casts a number that has no named kind, and its text carries that number, so such
  // kinds still give distinct keys.
  const Case cases[] = {
      {PolicyType::ResourcePolicy,
       "rt\x1F"
       "lbl\x1F"
       "resource_policy\x1F"
       "nm"},
      {PolicyType::ProviderPolicy,
       "rt\x1F"
       "lbl\x1F"
       "provider_policy\x1F"
       "nm"},
      {PolicyType::ModulePolicy,
       "rt\x1F"
       "lbl\x1F"
       "module_policy\x1F"
       "nm"},
      {static_cast<PolicyType>(7),
       "rt\x1F"
       "lbl\x1F"
       "unknown_policy_type(7)\x1F"
       "nm"},
  };
  for (const auto& c : cases) {
    auto a = Attributed(d, runtime::PolicyTarget{c.kind, "lbl", "nm"}, "rt");
    EXPECT_EQ(AttributionKey(*a), c.want);
    // An older attribution further down the chain does not count.
    auto twice = Attributed(a, runtime::PolicyTarget{PolicyType::ModulePolicy, "x", "y"}, "z");
    EXPECT_EQ(AttributionKey(*twice),
              "z\x1F"
              "x\x1F"
              "module_policy\x1F"
              "y");
  }
  // The original diagnostic stays without an attribution.
  EXPECT_EQ(vyr::DiagnosticExtra<Attribution>(*d), nullptr);
  // Attributed wraps the extras of a copy, so the evaluate result set on `d` earlier is still
  // there.
  EXPECT_TRUE(diagnostics::HasEvaluateResult(*d));
}

TEST(DedupeTest, KeepsTheFirstOfEachKeyInOrder) {
  auto a = Diag("A", "x");
  auto a2 = Diag("A", "x");
  auto b = Diag("B", "x");
  auto aAt = Diag("A", "x");
  aAt->Subject = At(3);
  // `a2` repeats the text of `a` and is dropped, while `aAt` has the same text but a subject,
  // which makes its key different.
  vyr::Diagnostics out = DedupeDiags(vyr::Diagnostics{a, b, a2, aAt});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  EXPECT_EQ(out[2], aAt);
}

TEST(DedupeTest, AttributedKeepsOnePerPolicy) {
  const runtime::PolicyTarget one{PolicyType::ResourcePolicy, "t", "one"};
  const runtime::PolicyTarget two{PolicyType::ResourcePolicy, "t", "two"};
  auto d = Diag("A", "x");
  auto first = Attributed(d, one, "t");
  auto again = Attributed(d, one, "t");
  auto other = Attributed(d, two, "t");
  auto otherType = Attributed(d, one, "u");
  // `again` matches `first` in every part. `other` differs in the policy name and `otherType` in
  // the resource type, so both stay.
  vyr::Diagnostics out = DedupeAttributedDiags(vyr::Diagnostics{first, again, other, otherType});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], first);
  EXPECT_EQ(out[1], other);
  EXPECT_EQ(out[2], otherType);
  // Without attribution only the diagnostic key counts.
  EXPECT_EQ(DedupeDiags(out).size(), 1u);
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
