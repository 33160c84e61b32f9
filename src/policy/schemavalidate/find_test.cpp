/*
 * Runs the finders on engines built from policy text and on small hand-written schemas, then
 * compares the rendered findings. `Set` and `AcrossSet` supply the schemas, and `Render` turns
 * each finding into one string, so a comparison covers text, attribution and result together. The
 * first tests follow the findings of the sweep and of the trial evaluation into one de-duplicated
 * list. Later ones check when `FindResourceTypeAcross` hands an earlier list to a later set, that
 * finding order survives a sweep over many policies, and that concurrent callers get the
 * single-threaded answer.
 */
#include "policy/schemavalidate/find.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/callbacks.h"
#include "policy/schemavalidate/dedupe.h"
#include "policy/schemavalidate/details.h"
#include "policy/schemavalidate/find_testing.h"
#include "policy/schemavalidate/meta_types.h"
#include "policy/schemavalidate/sweep.h"
#include "testsupport/policy_files.h"
#include "value/value.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using testing::Type;
using testsupport::BuildEngine;
using types::PolicyType;

constexpr const char* kPolicies = R"(
resource_policy "t" "one" {
  enforce {
    condition = attrs.nmae == "x"
  }
}
resource_policy "t" "two" {
  filter = attrs.on
  enforce {
    condition = attrs.name == "x" && core::length(core::getresources("t", {q = 1})) == 0
  }
}
resource_policy "u" "three" {
  enforce {
    condition = attrs.zzz == 1
  }
}
provider_policy "p" "cfg" {
  enforce {
    condition = attrs.regoin == "eu" || prior_attrs.x == 1
  }
}
)";

// The types are chosen to miss what `kPolicies` asks for: "t" has `name` but no `nmae` or `q`, "u"
// has `zz` but no `zzz`, and the provider configuration has `region` but no `regoin`.
std::shared_ptr<const SchemaSet> Set() {
  ProviderSchema p;
  p.Type = "p";
  p.LocalNames = {"pl"};
  p.Config = Type(R"(["object",{"region":"string"}])");
  p.Resources["t"] = Type(R"(["object",{"name":"string","on":"bool"}])");
  p.Resources["u"] = Type(R"(["object",{"zz":"number"}])");
  auto res = NewSchemaSet({p});
  EXPECT_TRUE(res.Diags.empty()) << res.Diags.Error();
  return res.Set;
}

// Each finding as its text, its attribution key and its result.
std::vector<std::string> Render(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Error() + " | " + AttributionKey(*d) + " | " +
                  std::string(types::String(diagnostics::EvaluateResultSingle(*d))));
  }
  return out;
}

TEST(FindTest, SweepAndTrialFindingsAreReturnedOnce) {
  auto engine = BuildEngine({{"p/a.policy.vyr", kPolicies}});
  auto set = Set();
  const auto& t = set->ResourceOwner("t")->Resources.at("t");
  const auto attrs = value::UnknownVal(t);

  // Both halves see the misspelt attribute of policy "one" on their own.
  vyr::Diagnostics swept =
      SweepPolicyExpressions(*engine, PolicyType::ResourcePolicy, "t", attrs, attrs, "t");
  // The options are spelled out instead of taken from `TrialOpts`, whose `TrimDetail` would empty
  // the enforce block results that the end of this test walks through.
  auto details = engine->EvaluatePoliciesFor(
      trace::Context(), "t", attrs, attrs, value::UnknownVal(ResourceMetaType()),
      SchemaCallbacks(*set->ResourceOwner("t")), EvaluateOpts{true, true, {}, {}, {}});
  vyr::Diagnostics trial =
      DetailDiagnostics(details, runtime::PolicyTarget{PolicyType::ResourcePolicy, "t", ""}, "t");
  auto count = [](const vyr::Diagnostics& diags, const std::string& detail) {
    int n = 0;
    for (const auto& d : diags) n += d->Detail == detail;
    return n;
  };
  const std::string nmae = "This object does not have an attribute named \"nmae\".";
  // One finding from each half, and still one from `FindResourceType` below: that is what shows
  // the duplicate being folded rather than one half staying silent.
  EXPECT_EQ(count(swept, nmae), 1);
  EXPECT_EQ(count(trial, nmae), 1);

  vyr::Diagnostics found = FindResourceType(trace::Context(), *engine, set.get(), "t");
  EXPECT_EQ(count(found, nmae), 1);
  // The sweep's finding comes first. The second can only come from the trial evaluation, since the
  // lookup is answered by the schema callbacks and the sweep is given none. The key after the
  // first bar joins resource type, label, policy type and policy name with `\x1F`.
  const std::vector<std::string> want = {
      "p/a.policy.vyr:4,22-27: Unsupported attribute; " + nmae +
          " | t\x1Ft\x1Fresource_policy\x1Fone | error",
      "p/a.policy.vyr:10,51-70: Error in function call; Call to function \"core::getresources\" "
      "failed: resource type \"t\" has no attribute \"q\". | t\x1Ft\x1Fresource_policy\x1Ftwo | "
      "error",
  };
  EXPECT_EQ(Render(found), want);

  // The details keep their own diagnostics: findings are attributed copies.
  for (const auto& detail : details) {
    // An empty key means no attribution. Had the finder's half written its attribution into the
    // shared diagnostic instead of a copy, the key would show up here.
    for (const auto& d : detail.Diagnostics) EXPECT_EQ(AttributionKey(*d), "") << d->Error();
    for (const auto& b : detail.EnforceResults) {
      for (const auto& d : b.Diagnostics) EXPECT_EQ(AttributionKey(*d), "") << d->Error();
    }
  }
}

TEST(FindTest, ProviderLabelsAndLocalNames) {
  auto engine = BuildEngine({{"p/a.policy.vyr", kPolicies}});
  auto set = Set();
  const auto found = Render(FindProviderLabel(trace::Context(), *engine, set.get(), "p"));
  // The literal is split before "cfg" because a hex escape takes every hex digit that follows:
  // `\x1Fcf` would be read as one escape. The key starts with the separator since a provider
  // finding has no resource type. `prior_attrs.x` is reported because provider policies are
  // checked with an empty object as prior state.
  const std::vector<std::string> want = {
      "p/a.policy.vyr:20,22-29: Unsupported attribute; This object does not have an attribute "
      "named \"regoin\". | \x1Fp\x1Fprovider_policy\x1F"
      "cfg | error",
      "p/a.policy.vyr:20,52-54: Unsupported attribute; This object does not have an attribute "
      "named \"x\". | \x1Fp\x1Fprovider_policy\x1F"
      "cfg | error",
  };
  EXPECT_EQ(found, want);
  // No set: the single finding names the label.
  EXPECT_EQ(Render(FindProviderLabel(trace::Context(), *engine, nullptr, "p")),
            std::vector<std::string>{
                "<nil>: Invalid schema set; Schema validation cannot run because schema set "
                "construction failed. | \x1Fp\x1Fprovider_policy\x1F | error"});
}

// Policies for "t" that read `name` and `on` of it and look up resource type "u"; "w" reads
// `name` and looks nothing up.
constexpr const char* kAcrossPolicies = R"(
resource_policy "t" "reads" {
  filter = attrs["on"]
  enforce {
    condition = attrs.name.x == 1 && core::length(core::getresources("u", {q = 1})) == 0
  }
}
resource_policy "w" "whole" {
  enforce {
    condition = attrs.name.x == 1
  }
}
)";

// A set of one provider whose "t" and "w" are `t` and whose "u" is `u`.
std::shared_ptr<const SchemaSet> AcrossSet(std::string_view t, std::string_view u) {
  // "t" and "w" share one type, so a change to it reaches both. Whether it prevents reuse then
  // depends only on what each one's policies read.
  ProviderSchema p;
  p.Type = "p";
  p.Config = value::ValueType::EmptyObject();
  p.Resources["t"] = Type(t);
  p.Resources["w"] = Type(t);
  p.Resources["u"] = Type(u);
  auto res = NewSchemaSet({p});
  EXPECT_TRUE(res.Diags.empty()) << res.Diags.Error();
  return res.Set;
}

TEST(FindTest, AcrossSetsReusesFindingsOnlyWhereTheReadsAgree) {
  auto engine = BuildEngine({{"p/a.policy.vyr", kAcrossPolicies}});
  constexpr std::string_view kT = R"(["object",{"name":"string","on":"bool"}])";
  constexpr std::string_view kU = R"(["object",{"q":"number"}])";
  // `name` is a string here, so `attrs.name.x` is an error for both "t" and "w". The first set
  // thus has a finding to hand on, which the identity check below needs.
  const auto first = AcrossSet(kT, kU);
  struct Case {
    const char* name;
    std::string type;
    std::shared_ptr<const SchemaSet> second;
    bool reused;
  };
  // Reuse needs the same answer to two questions: do the read parts of the owner type agree, and
  // do the recorded host lookups? Changing `q` of "u" stops reuse for "t", whose policy looks "u"
  // up, but not for "w", which looks up nothing.
  const std::vector<Case> cases = {
      {"same schema", "t", AcrossSet(kT, kU), true},
      {"an attribute nobody reads added", "t",
       AcrossSet(R"(["object",{"name":"string","on":"bool","added":"string"}])", kU), true},
      {"a read attribute changes type", "t",
       AcrossSet(R"(["object",{"name":"number","on":"bool"}])", kU), false},
      {"a read attribute becomes optional", "t",
       AcrossSet(R"(["object",{"name":"string","on":"bool"},["name"]])", kU), false},
      {"the looked-up type changes", "t", AcrossSet(kT, R"(["object",{"q":"string"}])"), false},
      {"the looked-up type is unchanged", "w", AcrossSet(kT, R"(["object",{"q":"string"}])"), true},
      {"a read attribute is gone", "w", AcrossSet(R"(["object",{"nam":"string","on":"bool"}])", kU),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.second);
    auto found = FindResourceTypeAcross(trace::Context(), *engine, {first.get(), c.second.get()},
                                        c.type, true);
    ASSERT_EQ(found.size(), 2u);
    // Whatever is reused, each list is what the set gives on its own.
    EXPECT_EQ(Render(found[0]),
              Render(FindResourceType(trace::Context(), *engine, first.get(), c.type)));
    EXPECT_EQ(Render(found[1]),
              Render(FindResourceType(trace::Context(), *engine, c.second.get(), c.type)));
    ASSERT_FALSE(found[0].empty());
    // Diagnostics are held by pointer, so the same first element means the list was taken over,
    // while a fresh evaluation gives equal text in new objects. The size is compared first, and
    // the first list is known not to be empty, so `found[1][0]` exists whenever it is read.
    EXPECT_EQ(found[1].size() == found[0].size() && found[1][0] == found[0][0], c.reused);
  }
}

TEST(FindTest, AcrossSetsNeverReusesForAMissingSet) {
  auto engine = BuildEngine({{"p/a.policy.vyr", kAcrossPolicies}});
  const auto set =
      AcrossSet(R"(["object",{"name":"string","on":"bool"}])", R"(["object",{"q":"number"}])");
  // The null entry neither takes nor gives findings: it skips the search for an earlier set and
  // gets no lookup log. The third set therefore has to find its match in the first, past the gap.
  auto found =
      FindResourceTypeAcross(trace::Context(), *engine, {set.get(), nullptr, set.get()}, "t", true);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(Render(found[1]),
            std::vector<std::string>{
                "<nil>: Invalid schema set; Schema validation cannot run because schema set "
                "construction failed. | t\x1Ft\x1Fresource_policy\x1F | error"});
  ASSERT_FALSE(found[0].empty());
  ASSERT_EQ(found[2].size(), found[0].size());
  EXPECT_EQ(found[2][0], found[0][0]);
  // Without reuse every set is checked on its own.
  auto apart =
      FindResourceTypeAcross(trace::Context(), *engine, {set.get(), set.get()}, "t", false);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(Render(apart[1]), Render(apart[0]));
  ASSERT_FALSE(apart[0].empty());
  // Different pointers with equal text show that the second set had an evaluation of its own.
  EXPECT_NE(apart[1][0], apart[0][0]);
}

// Enough policies for the sweep to run in slices on several threads beside the evaluation.
TEST(FindTest, ManyPoliciesKeepTheirFindingOrder) {
  // Hides the policy text of the same name within this test. The count is above `kSweepChunk`, the
  // point from which `FindResourceTypeLogged` gives the sweep to a pooled task.
  constexpr std::size_t kPolicies = kSweepChunk * kSweepTasks + 7;
  std::string src;
  for (std::size_t i = 0; i < kPolicies; ++i) {
    // Keys sort in byte order: zero-padded names keep the policies in number order.
    char name[16];
    // Without padding "p10" would sort before "p9"; as "p0009" and "p0010" they keep number order.
    // Four digits are enough up to 9999 policies.
    std::snprintf(name, sizeof name, "p%04zu", i);
    // Each policy reads a different missing attribute, so its finding's text carries its number
    // and de-duplication cannot merge two policies.
    src += "resource_policy \"t\" \"" + std::string(name) +
           "\" {\n  enforce {\n    condition = " + "attrs.miss_" + std::to_string(i) +
           " == 1\n  }\n}\n";
  }
  auto engine = BuildEngine({{"p/a.policy.vyr", src}});
  auto set = Set();
  const vyr::Diagnostics found = FindResourceType(trace::Context(), *engine, set.get(), "t");
  // The sweep finds each policy's attribute once, in policy order; the trial evaluation finds
  // the same and is folded into it.
  ASSERT_EQ(found.size(), kPolicies);
  for (std::size_t i = 0; i < kPolicies; ++i) {
    EXPECT_EQ(found[i]->Detail,
              "This object does not have an attribute named \"miss_" + std::to_string(i) + "\".");
  }
  const auto& t = set->ResourceOwner("t")->Resources.at("t");
  const auto attrs = value::UnknownVal(t);
  const auto sets = engine->PolicyExpressionsFor(PolicyType::ResourcePolicy, "t");
  ASSERT_EQ(sets.size(), kPolicies);
  // A call with a single set has nothing to divide, so joining those results in order gives the
  // reference for the call that gets all the sets at once.
  vyr::Diagnostics oneByOne;
  for (const auto& one : sets) oneByOne.Extend(SweepExpressionSets({one}, attrs, attrs, "t"));
  EXPECT_EQ(Render(SweepExpressionSets(sets, attrs, attrs, "t")), Render(oneByOne));
}

TEST(MetaTypesTest, HaveNoOptionalAttributes) {
  for (const auto* t : {&StackMetaType(), &WorkspaceMetaType(), &ResourceMetaType(),
                        &ProviderMetaType(), &ModuleMetaType()}) {
    // Asserted so that a type that is no object stops the test before its attributes are asked
    // for.
    ASSERT_TRUE(t->IsObject());
    EXPECT_TRUE(t->OptionalAttributes().empty());
  }
  EXPECT_EQ(*ResourceMetaType().AttributeType("ovx_stack"), StackMetaType());
  EXPECT_EQ(*ModuleMetaType().AttributeType("ovx_workspace"), WorkspaceMetaType());
  // A bare count: an attribute added to or removed from the provider type has to be matched here.
  EXPECT_EQ(ProviderMetaType().Attributes().size(), 8u);
}

// Finders share the engine and the set and nothing else: run this under the thread sanitizer.
TEST(FindTest, ConcurrentFindersAgreeWithOneThread) {
  auto engine = BuildEngine({{"p/a.policy.vyr", kPolicies}});
  auto set = Set();
  auto once = [&] {
    std::vector<std::string> out =
        Render(FindResourceType(trace::Context(), *engine, set.get(), "t"));
    for (auto& s : Render(FindResourceType(trace::Context(), *engine, set.get(), "u")))
      out.push_back(s);
    for (auto& s : Render(FindProviderLabel(trace::Context(), *engine, set.get(), "p")))
      out.push_back(s);
    return out;
  };
  // Worked out before any thread starts, as the reference for all of them. The five findings are
  // two for "t", one for "u" and two for provider "p".
  const std::vector<std::string> want = once();
  ASSERT_EQ(want.size(), 5u);

  constexpr int kThreads = 8;
  // Sized in full before the threads start. Each thread then writes only its own element and the
  // vector never reallocates, so no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run; the
    // rest is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      // Repeating the finders gives the threads more chance to overlap. Each round replaces the
      // one before, so the comparison sees the last.
      for (int round = 0; round < 3; ++round) got[i] = once();
    });
  }
  // Joining comes before the comparison: until then a thread may still be writing its element of
  // `got`.
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
