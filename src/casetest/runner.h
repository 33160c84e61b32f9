// Running case files: find them, run their modes, compare, report and optionally update.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::casetest {

/// The outcome of one case file.
struct CaseOutcome {
  bool Passed = false;
  std::optional<std::string> Skipped;  // the case could not run here: why
  std::string Report;                  // failure text: reason and diffs; empty when passed
  std::string Rewritten;               // with update: the new file bytes when expectations changed
};

/// Runs the case in `bytes` (read from `path`); with `update`, a mismatch in expectations
/// gives the rewritten file instead of a failure.
CaseOutcome RunCase(const std::string& path, std::string_view bytes, bool update);

/// Options of one run of the case runner.
struct RunOptions {
  bool Update = false;             // rewrite mismatched expectations in place
  bool Verbose = false;            // also list passing cases
  std::vector<std::string> Paths;  // case files, or directories searched for *.case files
};

/// Runs every case the options name, writes the report and the closing
/// "N passed, N failed" line (", N skipped" added when a case was skipped) to `out`; returns 0
/// when nothing failed, else 1.
int RunCases(const RunOptions& options, std::ostream& out);

/// The command line of the runner `program`: [--update] [-v] [--list-modes] PATH...; returns
/// the exit code (2 for a usage error).
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         std::string_view program = "vyr_casetest");

}  // namespace ovpolicy::casetest
