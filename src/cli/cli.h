// The command framework: scans the arguments, prints help and version texts, answers and
// installs shell completion, and runs one command of the table.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_tree.h"
#include "cli/complete.h"
#include "cli/installer.h"
#include "errors/error.h"

// Thread-safety: a CLI belongs to one thread, which fills it in and calls Run; a RunResult is a
// plain value.
namespace ovpolicy::cli {

/// What `Run` ends with: the exit code and, for framework failures, the error to print.
struct RunResult {
  int ExitCode = 0;
  std::optional<errors::Error> Err;
};

/// The framework record: fill in the settings, then call `Run` once.
class CLI {
 public:
  // Settings.
  std::vector<std::string> Args;            // the arguments, without the program name
  CommandMap Commands;                      // command name to factory; "" is the default command
  std::vector<std::string> HiddenCommands;  // run, but left out of listings and completion
  std::string Name;                         // application name, for completion and the default help
  std::string Version;                      // printed for the version flags; empty: no effect
  bool Autocomplete = false;                // switches shell completion on
  std::string AutocompleteInstall;          // install flag name without dashes; empty: the default
  std::string AutocompleteUninstall;  // uninstall flag name without dashes; empty: the default
  bool AutocompleteNoDefaultFlags = false;           // no default flags at the completion root
  complete::Flags AutocompleteGlobalFlags;           // flags offered for every command
  std::shared_ptr<Installer> AutocompleteInstaller;  // empty: the shell installer
  cli::HelpFunc HelpFunc;         // top-level help; empty: BasicHelpFunc(Name or "app")
  Writer* HelpWriter = nullptr;   // help and version texts; empty: standard error
  Writer* ErrorWriter = nullptr;  // error texts; empty: the help writer

  /// Runs the decisions once the arguments are scanned; returns the exit code and an error.
  RunResult Run();
  /// Reports whether a help flag was given.
  bool IsHelp();
  /// Reports whether a version flag was given before the command name.
  bool IsVersion();
  /// Returns the command name found by the scan (empty when none).
  std::string Subcommand();
  /// Returns the arguments after the command name.
  std::vector<std::string> SubcommandArgs();

 private:
  void Init();
  void InitAutocomplete();
  complete::Command AutocompleteSub(const std::string& prefix) const;
  void ProcessArgs();
  CommandMap HelpCommands(const std::string& prefix) const;
  std::string SubcommandParent() const;
  void CommandHelp(Writer& out, Command& command) const;

  bool initialised_ = false;
  std::optional<complete::Request> completeRequest_;
  complete::Command completeRoot_;
  CommandTree commandTree_;
  bool commandNested_ = false;
  std::set<std::string> commandHidden_;
  std::string subcommand_;
  std::vector<std::string> subcommandArgs_;
  std::vector<std::string> topFlags_;
  bool isHelp_ = false;
  bool isVersion_ = false;
  bool isAutocompleteInstall_ = false;
  bool isAutocompleteUninstall_ = false;
};

}  // namespace ovpolicy::cli
