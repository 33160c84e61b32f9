// Starting a policy plugin from its executable.
#pragma once

#include <string>
#include <string_view>

#include "policy/plugins/plugin.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"

// Thread-safety: a launcher is safe from any thread: the walk's worker threads start plugins.
namespace ovpolicy::policy::plugins {

/// What `Setup` gives: a started plugin exactly when `Diags` holds no error.
struct SetupResult {
  StoppablePluginPtr Plugin;
  vyr::Diagnostics Diags;
};

/// Starts policy plugins. The engine and each evaluation are handed one launcher; nothing
/// reaches a launcher through global state. Implementations must accept calls from several
/// threads at once.
class PluginLauncher {
 public:
  virtual ~PluginLauncher() = default;

  /// Starts the executable at `path` (run as given, never searched for on PATH) as the plugin
  /// `name`, connects to it and sets it up, inside the span "policy.plugin.setup". The result
  /// holds a plugin when, and only when, its diagnostics hold no error: a plugin started
  /// beside an error is stopped again, and a launch that gave neither is a connection error.
  SetupResult Setup(const trace::Context& ctx, std::string_view name, std::string_view path);

 protected:
  /// The launch itself; `Setup` enforces the contract above on what this returns.
  virtual SetupResult DoSetup(const trace::Context& ctx, std::string_view name,
                              std::string_view path) = 0;
};

/// "Plugin connection error": the plugin `name` could not be started or connected to because
/// of `error`; `StderrText` is what the plugin wrote to its standard error (may be empty).
vyr::DiagnosticPtr PluginConnectionError(std::string_view name, std::string_view error,
                                         std::string_view stderrText);

/// "Plugin setup error": the plugin's setup call failed with `error`; `StderrText` as above.
vyr::DiagnosticPtr PluginSetupError(std::string_view name, std::string_view error,
                                    std::string_view stderrText);

}  // namespace ovpolicy::policy::plugins
