// The provider side of a plugin launch: the cookie check, the version choice, a gRPC server over
// automatic mutual TLS with the host services a provider offers (controller, health, stdio),
// the handshake line on standard output, and serving until the host asks to shut down.
#pragma once

#include <grpcpp/server_builder.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ovpolicy::internal::providerserver {

/// How a provider process serves.
struct ServeOptions {
  std::string CookieKey;             // the variable that must hold `CookieValue`
  std::string CookieValue;           // the provider cookie
  std::optional<int> ForcedVersion;  // announce this version, whatever the host offers
  /// Registers the provider's services for the chosen version; the services must outlive Serve.
  std::function<void(grpc::ServerBuilder& builder, int version)> RegisterServices;
  /// Runs once the host asked to shut down, before the server stops (ends waiting handlers).
  std::function<void()> BeforeStop;
  std::chrono::milliseconds Lifetime{std::chrono::minutes(10)};  // exit after this long anyway
  std::chrono::milliseconds HandshakeDelay{0};  // waited before the handshake line is written
  bool IgnoreShutdown = false;  // the controller's Shutdown answers but stops nothing
  /// Waited at most, once the server is gone, for gRPC to finish shutting down; below the
  /// host's grace for a plugin to exit.
  std::chrono::milliseconds GrpcShutdownLimit{std::chrono::seconds(1)};
};

/// Serves as a provider plugin: checks the cookie, chooses the version from
/// PLUGIN_PROTOCOL_VERSIONS, listens on the loopback address (within PLUGIN_MIN_PORT and
/// PLUGIN_MAX_PORT when set), with mutual TLS when PLUGIN_CLIENT_CERT holds the host's
/// certificate, writes the handshake line and serves until the controller's Shutdown or the
/// lifetime ends. After serving, returns once gRPC has shut down (see `GrpcShutdownLimit`), so
/// that the process can exit. Returns the process's exit code; failures are explained on
/// standard error.
int Serve(const ServeOptions& options);

}  // namespace ovpolicy::internal::providerserver
