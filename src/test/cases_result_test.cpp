/*
 * Checks the result rules with hand-made details, without an engine or test files. Small builders
 * make tagged diagnostics, details and rules whose wrappers keep the wrapped diagnostic in
 * `Extra`. Summaries then flattens the result to strings, so a table row can state which
 * diagnostics survive, in what order and by which wrapper. A second test covers the texts,
 * severity and range that the table leaves out.
 */
#include "test/cases_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "policy/diagnostics/extras.h"

namespace ovpolicy::test {
namespace {

using policy::runtime::PolicyEvaluationDetail;
using policy::types::EvaluateResult;

// Without a tag no extra is attached, which lets the tests tell untagged diagnostics from those
// marked with a result.
vyr::DiagnosticPtr Diag(const std::string& summary,
                        std::optional<EvaluateResult> tag = std::nullopt) {
  auto d = vyr::MakeDiagnostic(vyr::DiagError, summary, "detail");
  if (tag) {
    auto extra = std::make_shared<policy::diagnostics::Result>();
    extra->EvaluateResult = *tag;
    policy::diagnostics::AddExtra(*d, extra);
  }
  return d;
}

// One enforce block is always added, even with no diagnostics, so own and enforce diagnostics can
// be placed separately and their order checked.
PolicyEvaluationDetail Detail(EvaluateResult r, vyr::Diagnostics own,
                              vyr::Diagnostics enforce = {}) {
  PolicyEvaluationDetail d;
  d.Result = r;
  d.Diagnostics = std::move(own);
  policy::runtime::EnforceBlockResult e;
  e.Diagnostics = std::move(enforce);
  d.EnforceResults.push_back(std::move(e));
  return d;
}

// The summaries of `diags`, a wrapped diagnostic as "OUTER(INNER)".
std::vector<std::string> Summaries(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // The cast succeeds only when `Extra` is itself a diagnostic. A diagnostic carrying just a
    // result tag gives null here and is listed by its plain summary.
    auto inner = std::dynamic_pointer_cast<const vyr::Diagnostic>(d->Extra);
    out.push_back(inner ? d->Summary + "(" + inner->Summary + ")" : d->Summary);
  }
  return out;
}

// Leaves `Attrs` null and the ranges empty, so the rows also exercise the deferred wrapping of a
// case without `attrs`.
CaseRules Rules(bool expectFailure, std::string_view stage) {
  CaseRules r;
  r.Kind = "resource";
  r.ExpectFailure = expectFailure;
  r.Stage = stage;
  // The two wrappers differ only in their summary, which shows in the expected strings which one
  // was called: "deny(x)" or "failure(x)".
  r.Deny = [](const vyr::DiagnosticPtr& d) {
    auto w = vyr::MakeDiagnostic(d->Severity, "deny", "");
    w->Extra = d;
    return w;
  };
  r.Failure = [](const vyr::DiagnosticPtr& d) {
    auto w = vyr::MakeDiagnostic(d->Severity, "failure", "");
    w->Extra = d;
    return w;
  };
  return r;
}

TEST(ResultRulesTest, Table) {
  // Carries a diagnostic although it allows; the rows using it expect that diagnostic not to
  // appear.
  const auto allow = Detail(EvaluateResult::Allow, {Diag("allow warning", EvaluateResult::Allow)});
  // One diagnostic in each place, so "u1" before "u2" proves that a detail's own diagnostics
  // precede those of its enforce block.
  const auto unknown = Detail(EvaluateResult::Unknown, {Diag("u1")}, {Diag("u2")});
  // Covers the three cases of the Deny filter: untagged and tagged Deny are reported, tagged Error
  // is left out. In the "error worst" row all three appear, because the Error rule does not
  // filter.
  const auto deny = Detail(
      EvaluateResult::Deny, {Diag("untagged")},
      {Diag("tagged deny", EvaluateResult::Deny), Diag("tagged error", EvaluateResult::Error)});
  const auto error = Detail(EvaluateResult::Error, {Diag("e1")});
  const auto setup = Detail(EvaluateResult::SetupError, {});
  const struct {
    const char* name;
    std::vector<PolicyEvaluationDetail> details;
    bool expectFailure;
    const char* stage;
    CaseOutcome outcome;
    std::vector<std::string> diags;
  } cases[] = {
      {"no detail", {}, false, "plan", CaseOutcome::pass, {}},
      {"allow", {allow}, false, "plan", CaseOutcome::pass, {}},
      {"allow expected", {allow}, true, "plan", CaseOutcome::fail, {"Missing expected failure"}},
      {"unknown expected",
       {unknown},
       true,
       "plan",
       CaseOutcome::fail,
       {"Missing expected failure"}},
      {"unknown setup", {unknown}, false, "setup", CaseOutcome::deferred, {"u1", "u2"}},
      {"unknown plan",
       {unknown},
       false,
       "plan",
       CaseOutcome::fail,
       {"Policy evaluation deferred(u1)", "Policy evaluation deferred(u2)"}},
      {"deny",
       {allow, deny},
       false,
       "plan",
       CaseOutcome::fail,
       {"deny(untagged)", "deny(tagged deny)"}},
      {"deny expected", {deny}, true, "plan", CaseOutcome::pass, {}},
      {"error worst",
       {deny, error},
       false,
       "plan",
       CaseOutcome::fail,
       {"failure(untagged)", "failure(tagged deny)", "failure(tagged error)", "failure(e1)"}},
      {"error expected", {error}, true, "plan", CaseOutcome::fail, {"failure(e1)"}},
      {"setup error", {setup}, false, "plan", CaseOutcome::fail, {"Unexpected evaluation result"}},
  };
  for (const auto& c : cases) {
    vyr::Diagnostics diags;
    // Put in before the call so that each row also proves the rules append to the list and don't
    // replace it.
    diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "kept", ""));
    const CaseOutcome got = ApplyResultRules(c.details, Rules(c.expectFailure, c.stage), diags);
    EXPECT_EQ(got, c.outcome) << c.name;
    std::vector<std::string> want = {"kept"};
    // For the "deny" row this makes "kept", "deny(untagged)", "deny(tagged deny)". Comparing whole
    // vectors catches extra, missing and reordered diagnostics alike.
    want.insert(want.end(), c.diags.begin(), c.diags.end());
    EXPECT_EQ(Summaries(diags), want) << c.name;
  }
}

TEST(ResultRulesTest, MessagesOfTheAddedDiagnostics) {
  vyr::Diagnostics diags;
  CaseRules rules = Rules(true, "plan");
  rules.ExpectFailureRange = vyr::Range{"t.policytest.vyr", {3, 20, 40}, {3, 24, 44}};
  // An empty list of details counts as Allow, which together with the expected failure yields the
  // error.
  EXPECT_EQ(ApplyResultRules({}, rules, diags), CaseOutcome::fail);
  // An ASSERT, since the lines below index the first element and must not run on an empty list.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Detail, "This test case was expected to fail, but all policies passed.");
  // Checked before the subject is dereferenced.
  ASSERT_TRUE(diags[0]->Subject);
  EXPECT_EQ(diags[0]->Subject->String(), "t.policytest.vyr:3,20-24");

  vyr::Diagnostics setup;
  EXPECT_EQ(ApplyResultRules({Detail(EvaluateResult::SetupError, {})}, Rules(false, "plan"), setup),
            CaseOutcome::fail);
  ASSERT_EQ(setup.size(), 1u);
  // The outcome is `fail` while the diagnostic is only a warning, so both are checked.
  EXPECT_EQ(setup[0]->Severity, vyr::DiagWarning);
  EXPECT_EQ(setup[0]->Detail,
            "Got unexpected evaluation result: setup_error. This is a bug in the policy evaluator; "
            "please file a bug report.");
}

}  // namespace
}  // namespace ovpolicy::test
