// Asking a provider executable for its schema: started as a plugin through the plugin host,
// one schema request of protocol 5 or 6, and stopped again on every way out.
#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "internal/schemaconvert/provider_schema.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "trace/context.h"
#include "vyrlog/logger.h"

// Thread-safety: every FetchSchema call has its own client and process; calls may run at once.
namespace ovpolicy::internal::providerschema {

/// The protocol 5 provider kind: builds the protocol 5 provider client over a connection.
class ProviderPlugin5 final : public plugrine::NetRPCUnsupportedPlugin {
 public:
  /// A shared `ovplugin5::ProviderClient` over `conn`; never fails.
  errors::Result<std::any> GRPCClient(const trace::Context& ctx,
                                      const std::shared_ptr<plugrine::GRPCBroker>& broker,
                                      const std::shared_ptr<grpc::Channel>& conn) override;
  /// Registers nothing: this program serves no provider.
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<plugrine::GRPCBroker>& broker,
                                          grpc::ServerBuilder& server) override;
};

/// The protocol 6 provider kind: builds the protocol 6 provider client over a connection.
class ProviderPlugin6 final : public plugrine::NetRPCUnsupportedPlugin {
 public:
  /// A shared `ovplugin6::ProviderClient` over `conn`; never fails.
  errors::Result<std::any> GRPCClient(const trace::Context& ctx,
                                      const std::shared_ptr<plugrine::GRPCBroker>& broker,
                                      const std::shared_ptr<grpc::Channel>& conn) override;
  /// Registers nothing: this program serves no provider.
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<plugrine::GRPCBroker>& broker,
                                          grpc::ServerBuilder& server) override;
};

/// The time limits of one fetch; tests shorten them.
struct FetchLimits {
  std::chrono::nanoseconds StartTimeout = std::chrono::seconds(60);    // launch and handshake
  std::chrono::nanoseconds RequestTimeout = std::chrono::seconds(60);  // the schema request
};

/// The logger of provider plugins: none when OVPOLICY_LOG is unset or empty, else one named
/// "providerschema" at the level it names (trace for any other text), on standard error.
vyrlog::LoggerPtr PluginLogger();

/// The plugin client settings of one provider start: the provider cookie, kinds "provider"
/// for protocols 5 and 6, the executable without arguments, gRPC only, automatic mutual TLS,
/// the start timeout, its output discarded, `logger`.
std::shared_ptr<plugrine::ClientConfig> ProviderClientConfig(const std::string& executable,
                                                             vyrlog::LoggerPtr logger,
                                                             const FetchLimits& limits);

/// Starts the provider at `executable`, asks for its schema and stops it; the request ends
/// with `ctx` or after the request timeout.
errors::Result<schemaconvert::SharedSchema> FetchSchema(const trace::Context& ctx,
                                                        const std::string& executable,
                                                        const FetchLimits& limits = {});

}  // namespace ovpolicy::internal::providerschema
