/*
 * Runs the cases of one decoded test file and prints a running line and a result line for each,
 * between a header and a footer for the file. Preparation comes first, taken from the context when
 * present, and an error there or in resolving the policies directory ends the run before any case
 * starts. After that a failing case does not stop the others: resources, then providers, then
 * modules all run, and the return value tells whether none of them failed.
 */
#include "test/file_run.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "policy/diagnostics/format.h"
#include "test/case_contexts.h"
#include "test/case_lines.h"
#include "test/cases.h"

namespace ovpolicy::test {
namespace {

constexpr const char* kFileLine = " [light_gray]#[reset] [bold]%s...[reset] %s";

// A skipped outcome has a line of its own only for resources; for providers and modules it falls
// through to the fail state.
CaseLineState resultState(CaseOutcome outcome, bool resource) {
  switch (outcome) {
    case CaseOutcome::pass: return CaseLineState::pass;
    case CaseOutcome::deferred: return CaseLineState::deferred;
    case CaseOutcome::skipped:
      if (resource) return CaseLineState::skipped;
      break;
    case CaseOutcome::fail: break;
  }
  return CaseLineState::fail;
}

// The `targets` of the file, relative ones joined to the absolute policies directory.
std::vector<std::string> buildTargets(const configs::TestFile& file,
                                      const std::filesystem::path& policies) {
  std::vector<std::string> out;
  if (!file.PolicyTestBlock) return out;
  for (const std::string& t : file.PolicyTestBlock->Targets) {
    const std::filesystem::path p(t);
    // An absolute target is kept as written. A relative one is joined and tidied by text alone,
    // without looking at the disk: `../a.vyr` under `/w/policies` becomes `/w/a.vyr`.
    out.push_back(p.is_absolute() ? t : (policies / p).lexically_normal().string());
  }
  return out;
}

}  // namespace

bool RunTestFile(TestContext& tc, const std::string& path, const std::string& policiesDir,
                 const configs::TestFile& file) {
  const meta::streams::Streams& s = *tc.Streams;
  const std::string shown = s.RelativePath(path);
  const auto& files = tc.Parser->Files();
  (void)s.PrintOutputf(kFileLine, shown, "[light_gray]running[reset]");
  auto failFile = [&](const vyr::Diagnostics& diags) {
    s.PrintDiagnostics(diags, files);
    (void)s.PrintOutputf(kFileLine, shown, "[red]fail[reset]");
    return false;
  };

  std::shared_ptr<const PreparedTestFile> prepared;
  vyr::Diagnostics prepDiags;
  // The key is the address of the record, so only the very same TestFile object finds its earlier
  // preparation. On a hit prepDiags stays empty and nothing is reported again here.
  if (auto it = tc.Prepared.find(&file); it != tc.Prepared.end()) {
    prepared = it->second;
  } else {
    PrepareResult r = tc.PrepareTestFile(file);
    prepDiags = r.Diags;
    // A missing file counts as failure even without an error, since everything below dereferences
    // it. Warnings from a good preparation wait in prepDiags and are printed once the directory is
    // resolved, or together with its error.
    if (r.Diags.HasErrors() || !r.File) return failFile(r.Diags);
    prepared = r.File;
  }
  // The overload taking an error code reports failure through `ec` instead of throwing.
  std::error_code ec;
  const std::filesystem::path policies = std::filesystem::absolute(policiesDir, ec);
  if (ec) {
    prepDiags.Append(
        vyr::MakeDiagnostic(vyr::DiagError, "Unable to find test directory",
                            policy::diagnostics::Sprintf(
                                "Unable to find test directory: %s. This is a bug in `ovpolicy`; "
                                "please report it.",
                                ec.message())));
    return failFile(prepDiags);
  }
  s.PrintDiagnostics(prepDiags, files);

  // Declared ahead of `report`, which captures it by reference and can only turn it false.
  bool passed = true;
  // The case lines are printed twice for every case: their markup is expanded once per run.
  if (tc.Lines == nullptr || !tc.Lines->MadeFor(s.Stdout)) {
    tc.Lines = std::make_shared<const CaseLines>(s.Stdout);
  }
  // This refers into the object that tc.Lines owns, so tc.Lines must not be replaced while the
  // cases run.
  const CaseLines& lines = *tc.Lines;
  auto report = [&](const std::string& name, const CaseResult& r, bool resource) {
    s.PrintDiagnostics(r.Diags, files);
    lines.Print(s, name, resultState(r.Outcome, resource));
    // The verdict follows the outcome itself, not the printed state, so a deferred case leaves the
    // file passing.
    if (r.Outcome == CaseOutcome::fail) passed = false;
  };
  // What every case derives from the whole file is built once here and shared by the cases.
  const std::vector<std::string> targets = buildTargets(file, policies);
  ResourceCaseContexts contexts(prepared->EvalCtx, file.Datasources, prepared->ResourceAttrs);
  std::string name;  // of the case, its room kept from case to case
  for (const configs::Resource& res : file.Resources) {
    // A skipped resource prints no line, but it stays in file.Resources, which is handed whole to
    // the other cases.
    if (res.Skip) continue;
    name.assign("resource.").append(res.Type).append(".").append(res.Name);
    lines.Print(s, name, CaseLineState::running);
    const CaseResult r = RunTest(tc, res, prepared->Inputs, file.Resources, targets,
                                 prepared->ResourceAttrs, prepared->PriorAttrs, contexts);
    report(name, r, true);
  }
  for (const configs::Provider& p : file.Providers) {
    // Provider and module cases get the prepared evaluation context directly, without the resource
    // attributes or the shared `contexts`.
    const std::string name = "provider." + p.Type;
    lines.Print(s, name, CaseLineState::running);
    report(name, RunProviderTest(tc, p, prepared->Inputs, targets, prepared->EvalCtx), false);
  }
  for (const configs::Module& m : file.Modules) {
    const std::string name = "module." + m.Source;
    lines.Print(s, name, CaseLineState::running);
    report(name, RunModuleTest(tc, m, prepared->Inputs, targets, prepared->EvalCtx), false);
  }
  (void)s.PrintOutputf(kFileLine, shown, passed ? "[green]pass[reset]" : "[red]fail[reset]");
  return passed;
}

}  // namespace ovpolicy::test
