// A policy plugin service that plays a scenario: the serving side tests talk to.
#pragma once

// Thread-safety: calls may arrive on several threads at once; the call log is written under a
// lock.

#include <functional>

#include "plugin.grpc.pb.h"
#include "policy-plugin/plugins/scenario.h"
#include "sync/mutex.h"

namespace ovpolicy::policy_plugin::plugins {

/// Serves `protocol.Plugin` as `scenario` says.
class ScenarioService final : public protocol::Plugin::Service {
 public:
  /// A service playing `scenario`; `writeStderr` receives what it writes to standard error.
  explicit ScenarioService(Scenario scenario,
                           std::function<void(std::string_view)> writeStderr = nullptr);

  grpc::Status Setup(grpc::ServerContext* ctx, const protocol::PluginSetupRequest* req,
                     protocol::PluginSetupResponse* resp) override;
  grpc::Status ListFunctions(grpc::ServerContext* ctx, const protocol::ListFunctionsRequest* req,
                             protocol::ListFunctionsResponse* resp) override;
  grpc::Status ExecuteFunction(grpc::ServerContext* ctx,
                               const protocol::ExecuteFunctionRequest* req,
                               protocol::ExecuteFunctionResponse* resp) override;

 private:
  void Log(const protocol::ExecuteFunctionRequest& req);

  Scenario sc_;
  std::function<void(std::string_view)> writeStderr_;
  sync::Mutex logMu_;
};

}  // namespace ovpolicy::policy_plugin::plugins
