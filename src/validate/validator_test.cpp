/*
 * Runs the whole validation on small policy sources and compares the resulting diagnostics. Each
 * test builds resolved schemas for a lower and an upper release of one provider, or passes none
 * for the structural check, and a helper builds a fresh engine and collects the summaries. The
 * cases cover version advice, misspelled types, stages, and the stability of results when many
 * types are evaluated in parallel.
 */
#include "validate/validator.h"

#include <gtest/gtest.h>

#include "policy/schemavalidate/find_testing.h"
#include "testsupport/policy_files.h"
#include "validate/diag_keys.h"

namespace ovpolicy::validate {
namespace {

using policy::schemavalidate::testing::Type;
using testsupport::BuildEngine;

// Two policies depend on the schemas: `attrs.name` on the resource and `attrs.region` on the
// provider configuration. The other two are wrong for every release used here: no provider offers
// "example_typo", and "nothing_*" matches no type.
constexpr const char* kPolicies = R"(
resource_policy "example_thing" "name" {
  enforce {
    condition = attrs.name == "x"
  }
}
resource_policy "example_typo" "typo" {
  enforce {
    condition = true
  }
}
resource_policy "nothing_*" "none" {
  enforce {
    condition = true
  }
}
provider_policy "example" "cfg" {
  enforce {
    condition = attrs.region == "eu"
  }
}
)";

// A false flag does not empty the object but gives it a different attribute, `other` or `zone`, so
// the policy's reference to `name` or `region` has nothing to resolve to in that release.
ProviderContribution Version(Bound bound, std::string version, bool withName, bool withRegion) {
  ProviderContribution c;
  c.Type = "example";
  c.LocalNames = {"example"};
  c.Bound = bound;
  c.Version = std::move(version);
  c.Config = withRegion ? Type(R"(["object",{"region":"string"}])")
                        : Type(R"(["object",{"zone":"string"}])");
  c.Resources["example_thing"] =
      withName ? Type(R"(["object",{"name":"string"}])") : Type(R"(["object",{"other":"string"}])");
  return c;
}

struct Outcome {
  ValidateResult res;
  std::vector<std::string> summaries;
};

// A null `rs` selects the structural check, and the default empty stage is accepted as valid.
Outcome Validate(const std::shared_ptr<const ResolvedSchemas>& rs, std::string_view stage = "",
                 const char* src = kPolicies) {
  auto engine = BuildEngine({{"/p/main.policy.vyr", src}});
  Outcome r;
  r.res = ValidateContext(trace::Context(), engine->GetPolicies(), *engine, stage, rs.get());
  for (const auto& d : r.res.Diags) r.summaries.push_back(d->Summary);
  return r;
}

// Returns the first match, or null. The pointer belongs to `r`, which must stay alive while it is
// used.
const vyr::Diagnostic* Find(const Outcome& r, std::string_view summary) {
  for (const auto& d : r.res.Diags) {
    if (d->Summary == summary) return d.get();
  }
  return nullptr;
}

TEST(ValidatorTest, ProblemOnlyInUpperVersionGetsLowerMaximumAdvice) {
  // `name` and `region` exist in 1.0.0 and are gone in 2.0.0, so both policies fail in the upper
  // release only.
  auto rs = NewResolvedSchemas(
      {Version(Bound::Lower, "1.0.0", true, true), Version(Bound::Upper, "2.0.0", false, false)});
  Outcome r = Validate(rs);
  EXPECT_FALSE(r.res.Ok);
  const vyr::Diagnostic* unknown = Find(r, "Unknown resource type");
  ASSERT_NE(unknown, nullptr) << ::testing::PrintToString(r.summaries);
  EXPECT_EQ(
      unknown->Detail,
      "Provider \"example\" offers no resource type \"example_typo\". Check the type for a typo.");
  ASSERT_NE(Find(r, "Wildcard policy matches no resource types"), nullptr);
  const std::string lowerMax =
      "This is valid for the lower bound but not example v2.0.0. Lower example's maximum version "
      "below v2.0.0 to keep this policy, or stop relying on it.";
  int advised = 0;
  for (const auto& d : r.res.Diags) {
    // Compares the end of the detail. The strict size test also requires some text of its own in
    // front of the advice.
    if (d->Detail.size() > lowerMax.size() &&
        d->Detail.compare(d->Detail.size() - lowerMax.size(), lowerMax.size(), lowerMax) == 0) {
      ++advised;
    }
  }
  EXPECT_EQ(advised, 2) << r.res.Diags.Error();  // the resource attribute and the provider one
  // Sorted by position: every located diagnostic before the unlocated ones, lines ascending.
  int lastLine = 0;
  for (const auto& d : r.res.Diags) {
    if (!d->Subject) continue;
    EXPECT_GE(d->Subject->Start.Line, lastLine);
    lastLine = d->Subject->Start.Line;
  }
}

TEST(ValidatorTest, SchemasValidInBothVersionsPassExceptTheTypo) {
  auto rs = NewResolvedSchemas(
      {Version(Bound::Lower, "1.0.0", true, true), Version(Bound::Upper, "2.0.0", true, true)});
  Outcome r = Validate(rs);
  // Only the two schema-independent mistakes remain. They come in source order, as the misspelled
  // type stands above the wildcard policy.
  EXPECT_EQ(r.summaries, (std::vector<std::string>{"Unknown resource type",
                                                   "Wildcard policy matches no resource types"}))
      << r.res.Diags.Error();
}

TEST(ValidatorTest, StagesAndStructuralMode) {
  // Stage names are case-sensitive: "setup" is accepted below, but "Plan" is not.
  Outcome bad = Validate(nullptr, "Plan");
  EXPECT_FALSE(bad.res.Ok);
  ASSERT_EQ(bad.summaries, std::vector<std::string>{"Invalid evaluation stage provided"});
  EXPECT_EQ(bad.res.Diags[0]->Detail, "\"Plan\" is not a valid evaluation stage.");

  // With no schemas to compare against, neither the misspelled type nor the unmatched pattern can
  // be reported. The single warning leaves the result passing.
  Outcome structural = Validate(nullptr);
  EXPECT_TRUE(structural.res.Ok) << structural.res.Diags.Error();
  EXPECT_EQ(structural.summaries,
            std::vector<std::string>{"Resource types not verified against provider schemas"});

  // The setup error replaces the resource checks, so the warning about unverified types does not
  // appear beside it.
  Outcome setup = Validate(nullptr, "setup");
  EXPECT_FALSE(setup.res.Ok);
  EXPECT_EQ(setup.summaries,
            std::vector<std::string>{"Setup evaluation does not support resource policies"});

  constexpr const char* kModuleOnly = R"(
module_policy "./net" "m" {
  enforce {
    condition = true
  }
}
)";
  // Without resource policies the setup error does not apply, and the structural resource check
  // returns before adding its warning, so no diagnostics are left.
  Outcome modules = Validate(nullptr, "setup", kModuleOnly);
  EXPECT_TRUE(modules.res.Ok);
  EXPECT_TRUE(modules.res.Diags.empty()) << modules.res.Diags.Error();
}

}  // namespace
}  // namespace ovpolicy::validate

namespace ovpolicy::validate {
namespace {

// Enough resource types to keep all eight places of the parallel map busy with engine
// evaluations at once: every run gives the same diagnostics in the same order.
TEST(ValidatorTest, ManyTypesEvaluatedConcurrentlyGiveTheSameSortedFindings) {
  constexpr int kTypes = 24;
  std::string src;
  ProviderContribution lower = Version(Bound::Lower, "1.0.0", true, true);
  ProviderContribution upper = Version(Bound::Upper, "2.0.0", true, true);
  for (int i = 0; i < kTypes; ++i) {
    // Starting at 10 keeps every number at two digits, from "example_t10" to "example_t33", so
    // byte order of the names equals the order of the policies in the source.
    const std::string type = "example_t" + std::to_string(10 + i);
    src += "resource_policy \"" + type +
           "\" \"p\" {\n  enforce {\n    condition = attrs.old == \"x\"\n  }\n}\n";
    // `old` is missing from the upper release only, so each type contributes exactly one
    // diagnostic, with the advice to lower the maximum.
    lower.Resources[type] = Type(R"(["object",{"old":"string"}])");
    upper.Resources[type] = Type(R"(["object",{"new":"string"}])");
  }
  auto rs = NewResolvedSchemas({lower, upper});
  Outcome first = Validate(rs, "", src.c_str());
  ASSERT_EQ(first.res.Diags.size(), static_cast<std::size_t>(kTypes)) << first.res.Diags.Error();
  EXPECT_FALSE(first.res.Ok);
  for (int i = 0; i < kTypes; ++i) {
    const vyr::Diagnostic& d = *first.res.Diags[static_cast<std::size_t>(i)];
    EXPECT_EQ(d.Subject->Start.Line, 3 + 5 * i);
    EXPECT_NE(d.Detail.find("Lower example's maximum version below v2.0.0"), std::string::npos)
        << d.Detail;
  }
  // Each run builds a new engine but shares the same resolved schemas. Keys are compared position
  // by position, so a change of order fails as well as a change of content.
  for (int run = 0; run < 4; ++run) {
    Outcome again = Validate(rs, "", src.c_str());
    ASSERT_EQ(again.res.Diags.size(), first.res.Diags.size());
    for (std::size_t i = 0; i < first.res.Diags.size(); ++i) {
      EXPECT_EQ(DiagKey(*again.res.Diags[i]), DiagKey(*first.res.Diags[i]));
    }
  }
}

}  // namespace
}  // namespace ovpolicy::validate
