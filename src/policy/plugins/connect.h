// Starting policy plugin executables through the plugin host and connecting to them.
#pragma once

// Thread-safety: every function may be called from several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "policy/plugins/connector.h"
#include "policy/plugins/launcher.h"
#include "policy/plugins/plugin_client.h"
#include "trace/context.h"

namespace ovpolicy::policy::plugins {

/// What `Connect` gives: the client, or the error; in both cases the standard error captured.
struct ClientConnectResult {
  std::shared_ptr<PluginClient> Client;
  std::string Stderr;
  std::optional<errors::Error> Err;
};

/// Starts the executable at `path` (no arguments) as plugin `name`, completes the handshake and
/// the connection and dispenses the policy plugin kind. Fails with "failed to create client: ..."
/// or "failed to dispense plugin: ..." (the host's error kept as the cause), the process killed.
/// Stopping `ctx` later ends the process too.
ClientConnectResult Connect(const trace::Context& ctx, std::string_view name,
                            std::string_view path);

/// `Connect` followed by the client's `Setup`: the plugin, or one "Plugin connection error" or
/// "Plugin setup error" diagnostic carrying the plugin's standard error (its process killed).
SetupResult Setup(const trace::Context& ctx, std::string_view name, std::string_view path);

/// Connects to real plugin processes (`Connect`).
class ProcessConnector final : public PluginConnector {
 public:
  ConnectResult Connect(const trace::Context& ctx, std::string_view name,
                        std::string_view path) override;
};

/// Starts real plugin processes for the engine (`Setup`).
class ProcessLauncher final : public PluginLauncher {
 protected:
  SetupResult DoSetup(const trace::Context& ctx, std::string_view name,
                      std::string_view path) override;
};

/// The process-wide `ProcessLauncher`: what the engine and its evaluations start plugins with
/// when their caller hands in no launcher of its own.
const std::shared_ptr<PluginLauncher>& DefaultLauncher();

}  // namespace ovpolicy::policy::plugins
