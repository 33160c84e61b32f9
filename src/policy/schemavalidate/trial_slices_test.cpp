/*
 * Checks that cutting a trial evaluation into slices changes neither its findings nor its log
 * entry, and that a context with a tracer still gets the span of one evaluation. Tests that run an
 * evaluation build it from generated policy sources and compare ordered lists with the uncut
 * result, so that a lost, repeated or misplaced finding shows. Others pass hand-made details
 * through ReadSlice and MergeSlices, or use tables of cases for when and how finely to cut.
 */
#include "policy/schemavalidate/trial_slices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/callbacks.h"
#include "policy/schemavalidate/dedupe.h"
#include "policy/schemavalidate/details.h"
#include "policy/schemavalidate/find.h"
#include "policy/schemavalidate/find_testing.h"
#include "policy/schemavalidate/meta_types.h"
#include "testsupport/policy_files.h"
#include "trace/recording_tracer.h"
#include "value/value.h"
#include "vyr/json/file.h"
#include "vyrlog/recording.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using runtime::PolicyEvaluationDetail;
using testing::Type;
using testsupport::BuildEngine;
using types::EvaluateResult;

// The whole and the sliced runs are handed the same target, or their attribution keys could
// differ. Its last field, where Detail puts a policy's address, is empty.
const runtime::PolicyTarget kFileTarget{types::PolicyType::ResourcePolicy, "t", ""};

// Each finding as its text and its attribution key, in order.
std::vector<std::string> Render(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Error() + " | " + AttributionKey(*d));
  return out;
}

// File `n` of one policy set: a set-level local of its own, policies of "t" that fail in the
// trial evaluation, one that passes and one of "u"; every file's policies read the set's
// failing local "broken", which only file 0 declares.
std::string File(int n) {
  const std::string i = std::to_string(n);
  std::string src = "locals {\n  own_" + i + " = " + i + "\n";
  if (n == 0) src += "  broken = 1 + \"x\"\n";
  src += "}\n";
  src += "resource_policy \"t\" \"lookup_" + i + "\" {\n  enforce {\n    condition = " +
         "core::length(core::getresources(\"t\", {q = local.own_" + i + "})) == 0\n  }\n}\n";
  // The trial evaluation hands in unknown attributes, so this comparison cannot be decided and
  // adds no finding.
  src += "resource_policy \"t\" \"fine_" + i +
         "\" {\n  enforce {\n    condition = attrs.name == " + "\"x\"\n  }\n}\n";
  // Reads the local of file 0 beside one of its own file, so slices that hold different files
  // still depend on the same failing local.
  src += "resource_policy \"t\" \"broken_" + i +
         "\" {\n  enforce {\n    condition = " + "local.broken > local.own_" + i + "\n  }\n}\n";
  src += "resource_policy \"u\" \"other_" + i + "\" {\n  enforce {\n    condition = " +
         "core::length(core::getresources(\"t\", {q = 1})) == 0\n  }\n}\n";
  return src;
}

std::shared_ptr<const SchemaSet> Set() {
  ProviderSchema p;
  p.Type = "p";
  p.Config = value::ValueType::EmptyObject();
  p.Resources["t"] = Type(R"(["object",{"name":"string"}])");
  p.Resources["u"] = Type(R"(["object",{"name":"string"}])");
  auto res = NewSchemaSet({p});
  EXPECT_TRUE(res.Diags.empty()) << res.Diags.Error();
  return res.Set;
}

// The five files of `File`, an engine of them (logging to `logger`, when given) and what a trial
// evaluation of "t" against `Set` is handed.
struct FiveFiles {
  explicit FiveFiles(vyrlog::LoggerPtr logger = nullptr) {
    testsupport::PolicySources files;
    for (int n = 0; n < 5; ++n)
      files.emplace_back("p/f" + std::to_string(n) + ".policy.vyr", File(n));
    policy::NewResult built = policy::New(trace::Context(), testsupport::PolicyFiles(files),
                                          EngineOpts{.Logger = std::move(logger)});
    EXPECT_FALSE(built.Diags.HasErrors()) << built.Diags.Error();
    engine = built.Engine;
  }
  /// The findings of a trial evaluation of "t" in `slices` slices, `width` of them at once
  /// (all by default), in context `ctx`.
  vyr::Diagnostics Findings(std::size_t slices, const trace::Context& ctx = {},
                            std::size_t width = 0) const {
    const TrialCut cut{slices, width == 0 ? slices : width};
    return SlicedTrialFindings(ctx, *engine, "t", attrs, attrs, meta, callbacks, TrialOpts(), cut,
                               kFileTarget, "t");
  }

  std::shared_ptr<const Engine> engine;
  // Members are initialized in this order, and it matters: owner refers into the schema set that
  // this pointer keeps alive, and attrs and callbacks are made from owner.
  std::shared_ptr<const SchemaSet> set = Set();
  const ProviderSchema& owner = *set->ResourceOwner("t");
  value::TypedValue attrs = value::UnknownVal(owner.Resources.at("t"));
  value::TypedValue meta = value::UnknownVal(ResourceMetaType());
  lang::Callbacks callbacks = SchemaCallbacks(owner);
};

TEST(TrialSlicesTest, SlicedFindingsAreThoseOfTheWholeEvaluationInOrder) {
  const FiveFiles f;
  ASSERT_TRUE(f.engine);
  const Engine& engine = *f.engine;
  auto evaluate = [&](std::size_t slices) { return f.Findings(slices); };

  const std::vector<std::string> whole = Render(
      TakeDetailDiagnostics(engine.EvaluatePoliciesFor(trace::Context(), "t", f.attrs, f.attrs,
                                                       f.meta, f.callbacks, TrialOpts()),
                            kFileTarget, "t"));
  // In key order, each file's policy that reads the failing local and its failed lookup; the
  // failing local itself once, at the end.
  ASSERT_EQ(whole.size(), 11u);
  // File n has its pair at 2n and 2n + 1, as broken sorts before lookup: for n = 3, broken_3 is at
  // 6 and lookup_3 at 7. Five files fill 0 to 9 and leave 10 for the local.
  for (int n = 0; n < 5; ++n) {
    const std::string i = std::to_string(n);
    // The literal is split after \x1F because a hex escape takes in every hex digit that follows,
    // and the b of broken_ is one.
    EXPECT_NE(whole[2 * n].find("resource_policy\x1F"
                                "broken_" +
                                i),
              std::string::npos)
        << whole[2 * n];
    EXPECT_NE(whole[2 * n + 1].find("resource_policy\x1F"
                                    "lookup_" +
                                    i),
              std::string::npos)
        << whole[2 * n + 1];
  }
  EXPECT_EQ(whole[10].rfind("p/f0.policy.vyr:3,16-19: Invalid operand", 0), 0u) << whole[10];
  EXPECT_EQ(Render(evaluate(1)), whole);
  // Slices of every size, more slices than policies among them.
  for (std::size_t slices : {2u, 3u, 4u, 7u, 20u}) {
    SCOPED_TRACE(slices);
    // Fifteen policies do not divide evenly by 2, 4 or 7, and 20 slices leave at least five
    // without a policy, which must add nothing.
    EXPECT_EQ(Render(evaluate(slices)), whole);
  }
  // Slices, or the whole evaluation, that keep no graphs.
  for (const TrialCut cut : {TrialCut{7, 2, false}, TrialCut{1, 1, false}}) {
    EXPECT_EQ(Render(SlicedTrialFindings({}, engine, "t", f.attrs, f.attrs, f.meta, f.callbacks,
                                         TrialOpts(), cut, kFileTarget, "t")),
              whole);
  }
  // Fewer threads than slices, each taking the next slice when done with one.
  for (const auto& [slices, width] :
       std::vector<std::pair<std::size_t, std::size_t>>{{2, 1}, {7, 1}, {7, 2}, {20, 3}, {5, 8}}) {
    SCOPED_TRACE(std::to_string(slices) + " by " + std::to_string(width));
    EXPECT_EQ(Render(f.Findings(slices, {}, width)), whole);
  }
}

// The evaluation-complete entries of `lines`, each without its times.
std::vector<std::string> EvaluationEntries(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("policy evaluation complete");
    if (at == std::string::npos) continue;
    // Drops what stands before the message and the durations from walk_ms on, which differ between
    // runs. Were walk_ms not there, the length would be huge and substr would stop at the end of
    // the line.
    out.push_back(line.substr(at, line.find(" walk_ms=", at) - at));
  }
  return out;
}

TEST(TrialSlicesTest, ASlicedEvaluationLogsTheOneEntryOfTheWholeEvaluation) {
  vyrlog::Recording rec = vyrlog::NewRecording();
  const FiveFiles f(rec.Logger);
  ASSERT_TRUE(f.engine);
  auto entries = [&](std::size_t slices) {
    const std::size_t before = rec.Output->Lines().size();
    EXPECT_FALSE(f.Findings(slices).empty());
    std::vector<std::string> lines = rec.Output->Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    return EvaluationEntries(lines);
  };
  // Fifteen policies of "t", ten failing, and the failing local's file-level detail.
  const std::vector<std::string> whole = entries(1);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_NE(whole[0].find("targets=15 evaluations=16"), std::string::npos) << whole[0];
  for (std::size_t slices : {2u, 3u, 7u}) {
    SCOPED_TRACE(slices);
    // Several slices can report the failing local in a file-level detail of their own; were those
    // counted singly, evaluations would come out above 16.
    EXPECT_EQ(entries(slices), whole);
  }
  // Slices that run one after another still log one entry, after the last of them.
  const std::size_t before = rec.Output->Lines().size();
  EXPECT_FALSE(f.Findings(7, {}, 1).empty());
  std::vector<std::string> lines = rec.Output->Lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(EvaluationEntries(lines), whole);
}

TEST(TrialSlicesTest, RecordedSpansAreThoseOfOneEvaluation) {
  const FiveFiles f;
  ASSERT_TRUE(f.engine);
  trace::RecordingTracer tracer;
  const std::vector<std::string> findings =
      Render(f.Findings(3, trace::Context().WithTracer(&tracer)));
  EXPECT_EQ(findings.size(), 11u);
  const std::vector<trace::SpanRecord> spans = tracer.Named("policy.evaluate.resource");
  // Three slices were asked for, yet one span is expected: a context that records spans gets the
  // uncut evaluation, so its span counts the 15 policies together.
  ASSERT_EQ(spans.size(), 1u);
  const trace::AttributeValue* targets = spans[0].Find("policy.targets.count");
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(*targets, trace::AttributeValue(std::int64_t{15}));
}

TEST(TrialSlicesTest, TheEngineCutsTheSelectedPoliciesIntoRunsInKeyOrder) {
  // Files named so that the order of the files is not the order of the keys.
  auto engine = BuildEngine({{"p/b.policy.vyr", File(0)},
                             {"p/a.policy.vyr", File(2)},
                             {"p/a0.policy.vyr", File(3)},
                             {"q/a.policy.vyr", File(0)}});
  ASSERT_TRUE(engine);
  const auto attrs = value::DynamicVal();
  auto addresses = [&](std::size_t index, std::size_t count) {
    EvaluateOpts opts;
    opts.SliceIndex = index;
    opts.SliceCount = count;
    std::vector<std::string> out;
    for (const auto& d : engine->EvaluatePoliciesFor(trace::Context(), "t", attrs, attrs, attrs,
                                                     lang::Callbacks{}, opts)) {
      // File-level details are left out because a slice can give one of its own, and the joined
      // lists would then hold more of them than the whole.
      if (d.Address != runtime::kSystemFileAddress) out.push_back(d.File + ":" + d.Address);
    }
    return out;
  };
  const std::vector<std::string> whole = addresses(0, 1);
  ASSERT_EQ(whole.size(), 12u);
  // Twelve slices give one policy apiece and 13 leave one slice empty. For 5 the bounds below are
  // (12 + 4) / 5 = 3 and 12 / 5 = 2, so runs hold two or three policies.
  for (std::size_t count : {2u, 3u, 5u, 12u, 13u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<std::string> slice = addresses(i, count);
      // Even runs: no slice holds more than one policy more than another.
      EXPECT_LE(slice.size(), (whole.size() + count - 1) / count);
      EXPECT_GE(slice.size(), whole.size() / count);
      joined.insert(joined.end(), slice.begin(), slice.end());
    }
    // Dealing the policies out in turn would pass the size checks but fail here: the slices have
    // to be consecutive runs, so that joining them by index restores the key order.
    EXPECT_EQ(joined, whole);
  }
}

// A detail of `address` whose diagnostics are errors with the given summaries.
PolicyEvaluationDetail Detail(std::string address, const std::vector<std::string>& summaries) {
  PolicyEvaluationDetail d;
  d.Address = std::move(address);
  d.Target = runtime::PolicyTarget{types::PolicyType::ResourcePolicy, "t", d.Address};
  d.Result = EvaluateResult::Error;
  for (const auto& s : summaries) {
    d.Diagnostics.Append(
        diagnostics::Error(s).WithDetail("d").WithEvaluateResult(EvaluateResult::Error).Build());
  }
  return d;
}

// The summaries of `diags`, in order.
std::vector<std::string> Summaries(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary);
  return out;
}

TEST(TrialSlicesTest, MergeKeepsTheWholeEvaluationsOrderAndFailure) {
  const std::string file(runtime::kSystemFileAddress);
  const std::string error(runtime::kSystemErrorAddress);
  using Details = std::vector<PolicyEvaluationDetail>;
  struct Case {
    const char* name;
    std::vector<Details> slices;
    std::vector<std::string> want;
  };
  auto details = [](std::initializer_list<PolicyEvaluationDetail> list) { return Details(list); };
  // A failure detail that is alone in its slice makes the slice a failed one, and the findings of
  // the others are dropped, as in the last two cases. In the second case it follows other details,
  // so nothing is lost. A diagnostic that slices share, such as f2 or e2, stays at its first
  // place.
  const std::vector<Case> cases = {
      {"policies, then the file diagnostics of every slice once",
       {details({Detail("a", {"a1"}), Detail(file, {"f1", "f2"})}),
        details({Detail("b", {"b1"}), Detail(file, {"f2", "f3"})}), details({})},
       {"a1", "b1", "f1", "f2", "f3"}},
      {"a failure after the file detail stays after it",
       {details({Detail("a", {"a1"})}),
        details({Detail("b", {"b1"}), Detail(file, {"f1"}), Detail(error, {"e1"})})},
       {"a1", "b1", "f1", "e1"}},
      {"one failed slice is the one failure",
       {details({Detail("a", {"a1"}), Detail(file, {"f1"})}), details({Detail(error, {"e1"})})},
       {"e1"}},
      {"failures of several slices, each diagnostic once",
       {details({Detail(error, {"e1", "e2"})}), details({Detail("b", {"b1"})}),
        details({Detail(error, {"e2", "e3"})})},
       {"e1", "e2", "e3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same details as one evaluation would give them, where that is one list.
    std::vector<SliceFindings> read;
    for (const auto& slice : c.slices) {
      // ReadSlice consumes what it is given, so it gets a copy and the table of cases stays
      // unchanged.
      Details copy = slice;
      read.push_back(ReadSlice(std::move(copy), kFileTarget, "t"));
    }
    EXPECT_EQ(Summaries(MergeSlices(std::move(read), kFileTarget, "t")), c.want);
  }
}

TEST(TrialSlicesTest, SlicesAgreeOnlyWhenSharedLocalsRepeatTheirValues) {
  struct Case {
    const char* local;
    bool agree;
  };
  // A call to core::upper or a reference to another constant local gives the same value in each
  // slice. The clock, an HTTP request, a resource lookup and a plugin function may not, even when
  // nested as an argument, as in the last case.
  const std::vector<Case> cases = {
      {"1", true},
      {"[\"a\", \"b\"]", true},
      {"core::upper(\"a\")", true},
      {"core::length(local.other)", true},
      {"core::timestamp()", false},
      {"core::gethttprequest(\"https://example.test/\")", false},
      {"core::getresources(\"t\", {})", false},
      {"core::upper(plug::name())", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    const std::string src = std::string("locals {\n  other = \"x\"\n  it = ") + c.local +
                            "\n}\nresource_policy \"t\" \"n\" {\n  enforce {\n    condition = " +
                            "attrs.name == \"x\"\n  }\n}\n";
    auto files = testsupport::PolicyFiles({{"p/a.policy.vyr", src}});
    NewResult built = New(trace::Context(), files);
    ASSERT_TRUE(built.Engine);
    EXPECT_EQ(SlicesAgree(*built.Engine), c.agree);
  }
  // A local of the JSON form is not looked into.
  auto parsed = vyr::json::Parse(R"({"locals": {"it": 1}})", "p/b.policy.json");
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  auto files = testsupport::PolicyFiles({});
  runtime::framework::File f;
  f.Path = "p/b.policy.json";
  f.Name = "b.policy.json";
  f.Content = parsed.File;
  f.PolicySetDirPath = "p";
  files.emplace(std::move(f), parsed.File);
  NewResult built = New(trace::Context(), files);
  ASSERT_TRUE(built.Engine);
  EXPECT_FALSE(built.Diags.HasErrors()) << built.Diags.Error();
  // The constant 1 would repeat its value, yet the answer is no: a local that is not looked into
  // counts as one that may differ.
  EXPECT_FALSE(SlicesAgree(*built.Engine));
}

TEST(TrialSlicesTest, SlicesHoldAtLeastTheFewestPoliciesAndAreBounded) {
  struct Case {
    std::size_t policies, limit, want;
  };
  // With a kTrialSlice of 2048, 4095 policies stay in one slice, since two would leave one below
  // the minimum, and 4096 make two. A hundred times 2048 would allow 100 slices, so there the
  // limit or kMaxTrialSlices decides. A limit of 0 still gives one.
  const std::vector<Case> cases = {
      {0, 8, 1},
      {2 * kTrialSlice - 1, 8, 1},
      {2 * kTrialSlice, 8, 2},
      {100 * kTrialSlice, 1, 1},
      {100 * kTrialSlice, 8, kMaxTrialSlices},
      {100 * kTrialSlice, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrialSlices(c.policies, c.limit), c.want) << c.policies << " " << c.limit;
  }
}

TEST(TrialSlicesTest, ABoundedCutKeepsEverySliceSmallAndTheThreadsOfTheUnboundedOne) {
  struct Case {
    std::size_t policies, limit;
    bool bounded;
    std::size_t slices, width;
  };
  const std::size_t from = kBoundedFrom;
  const std::size_t big = 100 * kTrialSlice;
  // 1024 policies give (1024 + 255) / 256 = 4 slices and 1025 give 1280 / 256 = 5, while the width
  // stays 1 because they are fewer than two times kTrialSlice. The big count is 204800: 800 slices
  // of 256, worked on by one thread or four as the limit is 1 or 8.
  const std::vector<Case> cases = {
      {0, 8, true, 1, 1},
      {from - 1, 8, true, 1, 1},
      {from, 8, true, (from + kBoundedSlice - 1) / kBoundedSlice, 1},
      {from + 1, 8, true, (from + kBoundedSlice) / kBoundedSlice, 1},
      {from, 8, false, 1, 1},
      {big, 1, true, big / kBoundedSlice, 1},
      {big, 8, true, big / kBoundedSlice, kMaxTrialSlices},
      {big, 8, false, kMaxTrialSlices, kMaxTrialSlices},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.policies) + " " + std::to_string(c.limit) + " " +
                 std::to_string(c.bounded));
    const TrialCut cut = CutTrial(c.policies, c.limit, c.bounded);
    EXPECT_EQ(cut.Slices, c.slices);
    EXPECT_EQ(cut.Width, c.width);
    // No slice of a bounded cut holds more than the bound; a bounded cut keeps no graphs.
    if (c.bounded && c.policies >= from) {
      EXPECT_LE((c.policies + cut.Slices - 1) / cut.Slices, kBoundedSlice);
    }
    // Holds for small counts too: a bounded cut of 0 or 1023 policies is one slice and still keeps
    // no graphs.
    EXPECT_EQ(cut.KeepGraphs, !c.bounded);
  }
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
