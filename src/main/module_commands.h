// The command module's commands as factories of the command table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "errors/error.h"
#include "main/module_interface.h"
#include "meta/streams/streams.h"

namespace ovpolicy::main {

/// The commands of the module table. Their factories make stand-ins that know the name and the
/// summary without loading the module; only the chosen command's factory loads it and returns
/// the real command, or the loading error. Held by a shared pointer (the factories share it) and
/// used from one thread, as the framework runs.
class ModuleCommands : public std::enable_shared_from_this<ModuleCommands> {
 public:
  /// Commands over `streams` (which outlive them), loaded from `path` when needed.
  ModuleCommands(const meta::streams::Streams& streams, errors::Result<std::string> path);

  /// Marks `name` as the command the framework is about to run or explain.
  void Choose(std::string name);
  /// Whether the chosen command is one of the module's.
  bool ChoseModuleCommand() const;
  /// Returns a factory for each command of the module table, by name.
  cli::CommandMap Factories();
  /// Makes the module's command `name`, loading the module on first use.
  errors::Result<cli::CommandPtr> Make(std::string_view name);

 private:
  const meta::streams::Streams& streams_;
  errors::Result<std::string> path_;
  std::string chosen_;
  const ModuleInterface* module_ = nullptr;
};

}  // namespace ovpolicy::main
