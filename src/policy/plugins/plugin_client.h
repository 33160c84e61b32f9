// The client of one running policy plugin: opens the exchange, lists its functions and calls
// them over the policy plugin protocol.
#pragma once

// Thread-safety: ExecuteFunction and ListFunctions may run on several threads at once; Stop may
// be called from any thread, and only its first call does anything.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "policy/plugins/connector.h"
#include "policy/plugins/stderr_buffer.h"

namespace ovpolicy::policy::plugins {

namespace detail {
struct PluginRpc;
}

/// A running policy plugin reached through its protocol client.
class PluginClient final : public ConnectedPlugin {
 public:
  /// A client that calls through `rpc` (see plugin_client_grpc.h).
  explicit PluginClient(std::shared_ptr<detail::PluginRpc> rpc);
  ~PluginClient() override;

  /// Names the plugin and hands over its process: `kill` ends it, `StderrText` is where its
  /// standard error goes (either may be null). When `ctx` is stopped, the process is ended.
  void Attach(std::string name, std::function<void()> kill,
              std::shared_ptr<StderrBuffer> stderrText,
              const trace::Context& ctx = trace::Context());
  /// The plugin's name as the policy set declares it.
  const std::string& Name() const { return name_; }

  /// Sends an empty setup request; the call's error on failure.
  std::optional<errors::Error> Setup(const trace::Context& ctx) const override;
  /// The functions the plugin lists, by name; a function with a bad parameter, variadic
  /// parameter or return type gives a diagnostic and is left out.
  ListFunctionsResult ListFunctions(const trace::Context& ctx) const override;
  /// Encodes the arguments against their parameter types, calls the plugin and reads the result
  /// against `ReturnType`; nothing is sent when an argument is too many or cannot be encoded.
  /// A call that fails once sent gives a null of `ReturnType` beside its error.
  CallResult ExecuteFunction(const trace::Context& ctx, std::string_view name,
                             const value::ValueType& returnType,
                             std::span<const value::ValueType> paramTypes,
                             const std::optional<value::ValueType>& varType,
                             std::span<const value::TypedValue> args) const override;
  /// Ends the plugin's process.
  void Stop() const override;
  /// What the plugin wrote to its standard error so far.
  std::string StderrText() const override;

 private:
  std::shared_ptr<detail::PluginRpc> rpc_;
  std::string name_;
  std::function<void()> kill_;
  std::shared_ptr<StderrBuffer> stderr_;
  mutable std::once_flag stopped_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;  // last: goes first
};

}  // namespace ovpolicy::policy::plugins
