// Commands of the framework: the interface every command implements and what builds one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/complete.h"
#include "errors/error.h"

// Thread-safety: interfaces; the framework runs a command, and writes through a Writer, from one
// thread at a time.
namespace ovpolicy::cli {

/// The result a command returns to have the framework print its help; the run then ends with 1.
inline constexpr int ShowHelpResult = -18511;

/// One runnable command.
class Command {
 public:
  virtual ~Command() = default;
  /// Returns the long help text.
  virtual std::string Help() = 0;
  /// Runs the command with its arguments and returns the exit code.
  virtual int Run(const std::vector<std::string>& args) = 0;
  /// Returns the one-line summary.
  virtual std::string Synopsis() = 0;
};

/// Optional interface of a command that brings its own help template.
class CommandHelpTemplate {
 public:
  virtual ~CommandHelpTemplate() = default;
  /// Returns the template its help is rendered with.
  virtual std::string HelpTemplate() = 0;
};

/// Optional interface of a command that offers completion of its arguments and flags.
class CommandAutocomplete {
 public:
  virtual ~CommandAutocomplete() = default;
  /// Returns the predictor of the positional arguments.
  virtual complete::Predictor AutocompleteArgs() = 0;
  /// Returns the flags with the predictors of their values.
  virtual complete::Flags AutocompleteFlags() = 0;
};

using CommandPtr = std::shared_ptr<Command>;

/// Builds a command, or says why it could not.
using CommandFactory = std::function<errors::Result<CommandPtr>()>;

/// Commands by name.
using CommandMap = std::map<std::string, CommandFactory>;

/// Builds the top-level help text from the commands to list.
using HelpFunc = std::function<std::string(const CommandMap&)>;

/// Where the framework writes its texts: bytes passed on unchanged.
class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes `bytes` as they are.
  virtual void Write(std::string_view bytes) = 0;
};

}  // namespace ovpolicy::cli
