// A command that records how it was run, for tests and for placeholder parents.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

// Thread-safety: one thread at a time: a run records its arguments.
namespace ovpolicy::cli {

/// Returns fixed texts and a fixed result, and keeps the arguments of its run.
class MockCommand : public Command {
 public:
  std::string HelpText;
  int RunResult = 0;
  std::string SynopsisText;
  bool RunCalled = false;
  std::vector<std::string> RunArgs;

  /// Returns `HelpText`.
  std::string Help() override { return HelpText; }
  /// Records the call and its arguments; returns `RunResult`.
  int Run(const std::vector<std::string>& args) override {
    RunCalled = true;
    RunArgs = args;
    return RunResult;
  }
  /// Returns `SynopsisText`.
  std::string Synopsis() override { return SynopsisText; }
};

}  // namespace ovpolicy::cli
