/*
 * Builds evaluation details by hand and checks which of their diagnostics come out as findings, in
 * what order and with what attribution. `Tagged` makes the input diagnostics, and `Summaries` and
 * `Texts` flatten the output to strings so that whole lists compare at once. The tests go from one
 * detail (`DetailErrorDiags`), through its trimmed form, to lists of details, where the findings
 * become attributed copies. The last test takes the plain `DetailDiagnostics` reading as the
 * reference for `TakeDetailDiagnostics`, which may split the same list over threads.
 */
#include "policy/schemavalidate/details.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/schemavalidate/attribution.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using types::EvaluateResult;

// `nullopt` leaves the diagnostic without any result, which is a different input from each
// `EvaluateResult`: such an error counts as a finding only when its detail's own result is error.
vyr::DiagnosticPtr Tagged(vyr::DiagnosticSeverity severity, std::string summary,
                          std::optional<EvaluateResult> result) {
  auto b = diagnostics::ForSeverity(severity, std::move(summary));
  if (result) b.WithEvaluateResult(*result);
  return b.Build();
}

// `prefix` followed by the decimal digits of `i`.
std::string Numbered(std::string_view prefix, std::size_t i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

std::vector<std::string> Summaries(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary);
  return out;
}

TEST(DetailErrorDiagsTest, KeepsWhatMarksTheFailure) {
  runtime::PolicyEvaluationDetail d;
  d.Address = "resource_policy.t.n";
  // The tagged result decides, not the severity: a warning tagged error is kept while one tagged
  // unknown is dropped. The last entry repeats the first, so that de-duplication has something to
  // remove.
  d.Diagnostics = vyr::Diagnostics{
      Tagged(vyr::DiagError, "tagged error", EvaluateResult::Error),
      Tagged(vyr::DiagWarning, "warning tagged error", EvaluateResult::Error),
      Tagged(vyr::DiagWarning, "unknown filter", EvaluateResult::Unknown),
      Tagged(vyr::DiagError, "untagged error", std::nullopt),
      Tagged(vyr::DiagWarning, "untagged warning", std::nullopt),
      Tagged(vyr::DiagError, "tagged error", EvaluateResult::Error),
  };
  d.EnforceResults.resize(2);
  // Both are errors by severity, but a denied condition is an ordinary policy outcome, so only the
  // one tagged error may appear among the findings.
  d.EnforceResults[0].Diagnostics =
      vyr::Diagnostics{Tagged(vyr::DiagError, "condition not met", EvaluateResult::Deny),
                       Tagged(vyr::DiagError, "invalid condition", EvaluateResult::Error)};
  d.EnforceResults[1].Diagnostics =
      vyr::Diagnostics{Tagged(vyr::DiagWarning, "unknown condition", EvaluateResult::Unknown)};

  // Deny is not a failed evaluation, so "untagged error" stays out. Of the nine diagnostics three
  // remain: the repeat is folded into its first occurrence, and the detail's own findings come
  // before those of its enforce blocks.
  d.Result = EvaluateResult::Deny;
  EXPECT_EQ(
      Summaries(DetailErrorDiags(d)),
      (std::vector<std::string>{"tagged error", "warning tagged error", "invalid condition"}));
  // A failed detail also keeps errors that carry no result.
  d.Result = EvaluateResult::Error;
  EXPECT_EQ(Summaries(DetailErrorDiags(d)),
            (std::vector<std::string>{"tagged error", "warning tagged error", "untagged error",
                                      "invalid condition"}));
}

TEST(DetailErrorDiagsTest, AFailureWithoutAnErrorIsExplained) {
  runtime::PolicyEvaluationDetail d;
  d.Address = "resource_policy.t.n";
  d.Result = EvaluateResult::Error;
  // A warning tagged unknown is no finding, so the failed detail has nothing of its own to show
  // and the general explanation must take its place.
  d.Diagnostics = vyr::Diagnostics{Tagged(vyr::DiagWarning, "w", EvaluateResult::Unknown)};
  vyr::Diagnostics got = DetailErrorDiags(d);
  // Asserted rather than expected, because the checks below index `got[0]`.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->Severity, vyr::DiagError);
  EXPECT_EQ(got[0]->Summary, "Policy evaluation failed");
  EXPECT_EQ(
      got[0]->Detail,
      "Policy \"resource_policy.t.n\" returned Error without an evaluation error diagnostic.");
  EXPECT_EQ(diagnostics::EvaluateResultSingle(*got[0]), EvaluateResult::Error);
  // Not failed: nothing to explain.
  d.Result = EvaluateResult::Unknown;
  EXPECT_TRUE(DetailErrorDiags(d).empty());
}

// Adds the detail text to the summary. The "Policy evaluation failed" explanation names the policy
// only in its detail text, so summaries alone would not notice a trimmed detail that had lost its
// address.
std::vector<std::string> Texts(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary + ": " + d->Detail);
  return out;
}

TEST(TrimToFindingsTest, TheTrimmedDetailGivesTheSameFindings) {
  runtime::PolicyEvaluationDetail mixed;
  mixed.Address = "resource_policy.t.n";
  mixed.Diagnostics = vyr::Diagnostics{
      Tagged(vyr::DiagWarning, "unknown filter", EvaluateResult::Unknown),
      Tagged(vyr::DiagError, "untagged error", std::nullopt),
      Tagged(vyr::DiagError, "tagged error", EvaluateResult::Error),
      Tagged(vyr::DiagWarning, "untagged warning", std::nullopt),
      Tagged(vyr::DiagError, "tagged error", EvaluateResult::Error),
  };
  mixed.EnforceResults.resize(2);
  mixed.EnforceResults[0].Message = "m";
  mixed.EnforceResults[0].Diagnostics =
      vyr::Diagnostics{Tagged(vyr::DiagError, "invalid condition", EvaluateResult::Error),
                       Tagged(vyr::DiagError, "condition not met", EvaluateResult::Deny)};
  // An untagged error inside a block counts only if the detail as a whole failed, so trimming has
  // to look at the detail's result before it drops this one.
  mixed.EnforceResults[1].Diagnostics =
      vyr::Diagnostics{Tagged(vyr::DiagError, "untagged block error", std::nullopt)};
  // With the result set to error, this detail yields only the explanation, which is built from the
  // address and the result. Both must therefore survive a trim that keeps no diagnostics.
  runtime::PolicyEvaluationDetail warningsOnly;
  warningsOnly.Address = "resource_policy.t.w";
  warningsOnly.Diagnostics = vyr::Diagnostics{Tagged(vyr::DiagWarning, "w", std::nullopt)};
  warningsOnly.EnforceResults.resize(1);
  warningsOnly.EnforceResults[0].Diagnostics =
      vyr::Diagnostics{Tagged(vyr::DiagWarning, "u", EvaluateResult::Unknown)};

  struct Case {
    const runtime::PolicyEvaluationDetail* detail;
    EvaluateResult result;
    std::size_t kept;  // diagnostics the trimmed detail holds
  };
  // For `mixed`, a result other than error keeps three: both copies of "tagged error", since
  // trimming does not de-duplicate, and "invalid condition". With error the two untagged errors
  // join them, which makes five.
  const std::vector<Case> cases = {
      {&mixed, EvaluateResult::Allow, 3},        {&mixed, EvaluateResult::Deny, 3},
      {&mixed, EvaluateResult::Unknown, 3},      {&mixed, EvaluateResult::Error, 5},
      {&warningsOnly, EvaluateResult::Allow, 0}, {&warningsOnly, EvaluateResult::Error, 0},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, as the cases share `mixed` and `warningsOnly` and differ in
    // the result set here.
    runtime::PolicyEvaluationDetail whole = *c.detail;
    whole.Result = c.result;
    runtime::PolicyEvaluationDetail trimmed = whole;
    TrimToFindings(trimmed);
    SCOPED_TRACE(whole.Address + " " + std::to_string(static_cast<int>(c.result)));
    EXPECT_EQ(Texts(DetailErrorDiags(trimmed)), Texts(DetailErrorDiags(whole)));
    EXPECT_EQ(trimmed.Diagnostics.size(), c.kept);
    EXPECT_TRUE(trimmed.EnforceResults.empty());
    EXPECT_EQ(trimmed.Result, c.result);
    EXPECT_EQ(trimmed.Address, whole.Address);
  }
}

TEST(DetailDiagnosticsTest, AttributesCopiesToTheDetailOrTheFinder) {
  runtime::PolicyEvaluationDetail policy;
  policy.Address = "resource_policy.t.n";
  policy.Target = {types::PolicyType::ResourcePolicy, "t", "n"};
  policy.Diagnostics = vyr::Diagnostics{Tagged(vyr::DiagError, "a", EvaluateResult::Error)};
  runtime::PolicyEvaluationDetail file;
  // This address marks the file-level pseudo-detail. It has no policy target of its own, so its
  // finding must take the target passed to `DetailDiagnostics`.
  file.Address = std::string(runtime::kSystemFileAddress);
  file.Diagnostics = vyr::Diagnostics{Tagged(vyr::DiagError, "b", EvaluateResult::Error)};
  const std::vector<runtime::PolicyEvaluationDetail> details{policy, file};

  vyr::Diagnostics got =
      DetailDiagnostics(details, {types::PolicyType::ProviderPolicy, "lbl", ""}, "rt");
  ASSERT_EQ(got.size(), 2u);
  auto first = vyr::DiagnosticExtra<Attribution>(*got[0]);
  auto second = vyr::DiagnosticExtra<Attribution>(*got[1]);
  // `DiagnosticExtra` gives null when the extra is absent, so this must hold before the two are
  // dereferenced.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->PolicyTarget().Name, "n");
  EXPECT_EQ(first->ConcreteResourceType(), "rt");
  EXPECT_EQ(second->PolicyTarget().Type, types::PolicyType::ProviderPolicy);
  EXPECT_EQ(second->PolicyTarget().Label, "lbl");
  EXPECT_EQ(second->PolicyTarget().Name, "");
  // The details' own diagnostics are untouched and still carry their result.
  EXPECT_NE(got[0], policy.Diagnostics[0]);
  EXPECT_EQ(vyr::DiagnosticExtra<Attribution>(*policy.Diagnostics[0]), nullptr);
  // Attribution is added beside the extras already there: the copy still answers with the result
  // of its source.
  EXPECT_EQ(diagnostics::EvaluateResultSingle(*got[0]), EvaluateResult::Error);
}

// Many details are read in slices on several threads: the findings are those of one reading, in
// detail order, for counts below, at and above the slicing bounds.
TEST(DetailDiagnosticsTest, TakingManyDetailsKeepsTheOrderOfOneReading) {
  const runtime::PolicyTarget fileTarget{types::PolicyType::ResourcePolicy, "t", ""};
  // With a slice of 256 and 4 tasks the counts are 3, 511, 512, 1031 and 2305. 511 is one short of
  // two full slices and 512 is the first count that fills them; the last two are past four slices
  // and do not divide evenly.
  for (std::size_t count : {std::size_t{3}, 2 * kDetailSlice - 1, 2 * kDetailSlice,
                            kDetailTasks * kDetailSlice + 7, 9 * kDetailSlice + 1}) {
    std::vector<runtime::PolicyEvaluationDetail> details(count);
    for (std::size_t i = 0; i < count; ++i) {
      runtime::PolicyEvaluationDetail& d = details[i];
      d.Address = Numbered("resource_policy.t.n", i);
      d.Target = {types::PolicyType::ResourcePolicy, "t", Numbered("n", i)};
      // The three moduli mix the cases. Detail 5 gives nothing, 1 gives "e1", 7 gives "e7" and
      // "b7", and 15, failed without a diagnostic, gives the explanation.
      d.Result = i % 3 == 0 ? EvaluateResult::Error : EvaluateResult::Deny;
      // Some details give nothing, some one finding, some two or the explanation.
      if (i % 5 != 0) {
        d.Diagnostics =
            vyr::Diagnostics{Tagged(vyr::DiagError, Numbered("e", i), EvaluateResult::Error)};
      }
      if (i % 7 == 0) {
        d.EnforceResults.resize(1);
        d.EnforceResults[0].Diagnostics =
            vyr::Diagnostics{Tagged(vyr::DiagError, Numbered("b", i), EvaluateResult::Error)};
      }
    }
    const vyr::Diagnostics want = DetailDiagnostics(details, fileTarget, "rt");
    // The parameter is taken by value and `details` is passed as an lvalue, so the call releases
    // its own copy of the vector.
    const vyr::Diagnostics got = TakeDetailDiagnostics(details, fileTarget, "rt");
    // Equal summaries also mean equal lengths, which the loop below relies on when it indexes both
    // lists with `i`.
    ASSERT_EQ(Summaries(got), Summaries(want)) << count;
    // Four details in five carry an "e" finding, so more than half the count must come back. This
    // keeps two empty lists from passing as equal.
    ASSERT_GT(got.size(), count / 2);
    for (std::size_t i = 0; i < got.size(); ++i) {
      auto a = vyr::DiagnosticExtra<Attribution>(*got[i]);
      auto b = vyr::DiagnosticExtra<Attribution>(*want[i]);
      ASSERT_TRUE(a && b);
      // Explanations share one summary, so details 15 and 30 swapped would pass the check above.
      // The target name and the detail text tell them apart.
      EXPECT_EQ(a->PolicyTarget().Name, b->PolicyTarget().Name) << count << " " << i;
      EXPECT_EQ(got[i]->Detail, want[i]->Detail) << count << " " << i;
    }
  }
}

}  // namespace
}  // namespace ovpolicy::policy::schemavalidate
