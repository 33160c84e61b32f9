// Connecting to a policy plugin process, before its exchange is opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "policy/plugins/plugin.h"
#include "trace/context.h"

// Thread-safety: stateless functions; each call makes its own connection.
namespace ovpolicy::policy::plugins {

/// A plugin whose process runs and is connected, and whose exchange `Setup` opens.
class ConnectedPlugin : public StoppablePlugin {
 public:
  /// Opens the exchange; the call's error on failure.
  virtual std::optional<errors::Error> Setup(const trace::Context& ctx) const = 0;
  /// What the plugin wrote to its standard error up to now (after `Stop`, all of it that is
  /// kept).
  virtual std::string StderrText() const = 0;
};

/// A shared connected plugin.
using ConnectedPluginPtr = std::shared_ptr<const ConnectedPlugin>;

/// What `Connect` gives: a client on success, else the error; in both cases what the plugin
/// wrote to its standard error so far.
struct ConnectResult {
  ConnectedPluginPtr Client;
  std::string Stderr;
  std::optional<errors::Error> Err;
};

/// Starts plugin executables and connects to them. Implementations accept calls from several
/// threads at once.
class PluginConnector {
 public:
  virtual ~PluginConnector() = default;
  /// Starts the executable at `path` (run as given) as plugin `name` and connects to it; a
  /// failed connection leaves no process behind.
  virtual ConnectResult Connect(const trace::Context& ctx, std::string_view name,
                                std::string_view path) = 0;
};

}  // namespace ovpolicy::policy::plugins
