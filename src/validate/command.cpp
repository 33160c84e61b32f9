/*
 * Carries a validate run from its arguments to an exit code. Flags are parsed, the policy
 * directory is read, an engine is built from its files and the engine's policies are checked
 * against provider schemas; each step needs the one before it to have succeeded. Diagnostics
 * collect in one list along the way and are printed by whichever step ends the run. The exit code
 * is 1 for a failure and 0 for success, which includes a directory without policies.
 */
#include "validate/command.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "flags/flag_set.h"
#include "lifetime/process_end.h"
#include "meta/parse/directory.h"
#include "policy/engine.h"
#include "validate/acquire.h"
#include "validate/diag_keys.h"
#include "validate/schema_check.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::validate {
namespace {

// Shared by the early failures and the final result, so both end with the same words.
constexpr const char* kFailed = "Orvane policies failed to validate.";

// The path is copied up to its terminating zero, so the unused rest of the buffer is dropped. On
// failure `errno` is read at once, before another call can change it.
errors::Result<std::string> workingDir() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) {
    return errors::Error(std::string("getwd: ") + std::strerror(errno));
  }
  return std::string(buf.data());
}

}  // namespace

std::string Command::Synopsis() { return "Validate Orvane policies configuration files."; }

std::string Command::Help() {
  return "Usage: ovpolicy validate [--policies=path/to/policy/files] [--evaluation-stage=stage]\n"
         "\n"
         "  Validate Orvane policies configuration files. This command will execute all policies\n"
         "  found within the provider directory with dynamic data. The command will return\n"
         "  a non-zero exit code if any policies fail validation. \n"
         "  Evaluation stage can be optionally provided to validate policies for a specific stage. "
         "\n"
         "  If no evaluation stage is provided, policies will be validated for the default plan "
         "stage.\n"
         "  Accepted values for evaluation stage are \"setup\", \"plan\".\n"
         "\n"
         "  If no policies argument is provided, the current directory is used.\n"
         "\n"
         "  Providers declared in required_providers are acquired and executed locally when\n"
         "  their schemas are not already cached. The lowest and highest matching releases\n"
         "  available for the current platform are checked.\n"
         "  Orvane CLI installation settings, credentials, mirrors, dev_overrides, and\n"
         "  OV_PLUGIN_CACHE_DIR are honored. Provider downloads and extracted schemas are\n"
         "  cached by ovpolicy.";
}

// Errors are returned in `Diags`, and the caller must check them before using the other fields.
ValidateFlags Command::ParseFlags(const std::vector<std::string>& args) const {
  ValidateFlags out;
  // Until parsing succeeds this holds the raw arguments, not the leftover ones.
  out.Args = args;
  // The working directory is the default for `policies`, so it must be known before the flags are
  // defined. Failing to get it ends parsing even if a path was given.
  auto wd = workingDir();
  if (!wd.ok()) {
    out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to get current working directory",
                                         wd.error().Message()));
    return out;
  }
  flags::FlagSet set("validate");
  auto policies =
      set.String("policies", wd.value(), "Path to the directory containing Orvane policies.");
  auto stage =
      set.String("evaluation-stage", "", "Optional policy evaluation stage to validate for.");
  auto err = set.Parse(args);
  // Read after `Parse`, which fills in the values; before it they would still be the defaults.
  out.Policies = *policies;
  out.EvaluationStage = *stage;
  if (err) {
    out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to parse flags", err->Message()));
    return out;
  }
  // What is left once the flags are taken out. The command takes no positional arguments, so
  // anything here makes the run fail.
  out.Args = set.Args();
  return out;
}

// The one way out for runs that end early: it prints all diagnostics so far, then the reason, and
// returns the exit code for the caller to pass on.
int Command::Fail(const meta::streams::Streams& s, vyr::Diagnostics diags,
                  const policy::diagnostics::snippet::FileMap& files,
                  const std::string& reason) const {
  // The list was passed by value, so sorting it leaves the caller's order alone.
  SortDiagnostics(diags);
  s.PrintDiagnostics(diags, files);
  (void)s.Stdout.Wordwrapln("[red]Failure![reset] " + reason);
  return 1;
}

int Command::PrintValidationResult(const meta::streams::Streams& s, bool ok) const {
  if (ok) {
    (void)s.Stdout.Wordwrapln(
        std::string("[green]Success![reset] Orvane policies validated successfully."));
    return 0;
  }
  (void)s.Stdout.Wordwrapln(std::string("[red]Failure![reset] ") + kFailed);
  return 1;
}

int Command::Run(const std::vector<std::string>& args) {
  const policy::diagnostics::snippet::FileMap noFiles;
  // A per-run copy of the shared streams that shows file names relative to the working
  // directory.
  meta::streams::Streams s = *Streams;
  vyr::Diagnostics diags;

  ValidateFlags f = ParseFlags(args);
  diags.Extend(f.Diags);
  // Must come before the argument count: after a parse error `Args` still holds every raw
  // argument, and the user would be told there are too many instead of what was wrong.
  if (diags.HasErrors()) return Fail(s, diags, noFiles, kFailed);
  if (!f.Args.empty()) return Fail(s, diags, noFiles, "Too many arguments provided.");
  // If this lookup fails, the base path is simply not set and the run goes on.
  if (auto wd = workingDir(); wd.ok()) s.SetBasePath(wd.value());

  // What the run builds is memory only once it returns (the plugins are stopped by then): with
  // 10,000 files, destroying it takes a second after the last line.
  lifetime::Leftovers built;
  // The parser is kept for the whole run, because its files are handed to each later printing of
  // diagnostics.
  auto& parser = built.Make<vyr::vyrparse::Parser>();
  auto& dir = built.Hold(meta::parse::ReadPolicyDirectory(f.Policies, parser));
  diags.Extend(dir.Diags);
  // Only errors stop the run here; warnings from reading stay in `diags` and are shown at the end.
  if (dir.Diags.HasErrors()) return Fail(s, diags, parser.Files(), kFailed);
  if (dir.Files.empty()) {
    // An empty directory is no failure, but any warnings from reading it are still printed.
    s.PrintDiagnostics(diags, parser.Files());
    (void)s.PrintOutputf("No policies found within %s.", f.Policies);
    return 0;
  }

  const auto& ctx = built.Make<trace::Context>();
  auto& engine = built.Hold(policy::New(ctx, dir.Files));
  // The engine holds records of its own of the files: the map of them is not read again, and
  // is let go before the checks, which need the most memory.
  meta::parse::PolicyFiles().swap(dir.Files);
  diags.Extend(engine.Diags);
  // The engine pointer is tested as well as the errors, since it is dereferenced on the next line.
  if (engine.Diags.HasErrors() || !engine.Engine) return Fail(s, diags, parser.Files(), kFailed);
  PolicySets& sets = built.Hold(engine.Engine->GetPolicies());

  auto& checked = built.Hold(
      CheckAgainstSchemas(ctx, sets, *engine.Engine, f.EvaluationStage, ResolveProviderSchemas, s));
  // Added before the switch, so that every failure below prints what the check found.
  diags.Extend(checked.Diags);
  switch (checked.Failed) {
    case SchemaCheckFailure::Declarations:
      return Fail(s, diags, parser.Files(),
                  "Conflicting or invalid required_providers declarations.");
    case SchemaCheckFailure::Schemas:
      return Fail(s, diags, parser.Files(), "Could not load provider schemas.");
    case SchemaCheckFailure::Undeclared:
      return Fail(
          s, diags, parser.Files(),
          "Some policies have no provider schema; declare it in a required_providers block.");
    case SchemaCheckFailure::Invalid:
    // Policies that break their schema are an ordinary result, not an early stop: they share the
    // printing below with success and differ in the final line and exit code.
    case SchemaCheckFailure::None: break;
  }
  SortDiagnostics(diags);
  s.PrintDiagnostics(diags, parser.Files());
  // `Invalid` and `None` are the two outcomes that get this far, so the comparison gives exit code
  // 1 for the first and 0 for the second.
  return PrintValidationResult(s, checked.Failed == SchemaCheckFailure::None);
}

}  // namespace ovpolicy::validate
