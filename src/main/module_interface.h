// What the program and its command module agree on: the file, the exported symbol and the
// record behind it.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "meta/streams/streams.h"

namespace ovpolicy::main {

/// The module's file name, looked for in the program's own directory.
inline constexpr std::string_view kModuleFile = "libovpolicy_commands.so";

/// The name of the `ModuleInterface` the module exports.
inline constexpr const char* kModuleSymbol = "ovpolicy_command_module";

/// Changed whenever `ModuleInterface` or the types it passes change shape.
inline constexpr int kModuleInterfaceVersion = 1;

/// The record the module exports under `kModuleSymbol`.
struct ModuleInterface {
  /// `kModuleInterfaceVersion` as the module was built.
  int InterfaceVersion;
  /// The program version the module was built for.
  const char* ProgramVersion;
  /// Makes the command `name` over `streams`; empty when the module has no such command.
  cli::CommandPtr (*Make)(std::string_view name, const meta::streams::Streams& streams);
};

}  // namespace ovpolicy::main
