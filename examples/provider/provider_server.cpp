/*
 * Builds one schema answer per protocol from the options and wraps each in its own service object.
 * The serving library then calls back to register one of the two, and calls back again before it
 * stops.
 */
#include "provider_server.h"

#include <grpcpp/server_builder.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/providerserver/schema_service.h"
#include "internal/providerserver/serve.h"
#include "plugrine/callers.h"

namespace ovpolicy::examples::provider {

int Serve(const ServerOptions& options) {
  namespace ps = internal::providerserver;
  ps::SchemaAnswer v5;
  v5.Response = std::make_shared<::ovplugin5::GetProviderSchema::Response>(options.v5);
  ps::SchemaAnswer v6;
  v6.Response = std::make_shared<::ovplugin6::GetProviderSchema::Response>(options.v6);
  // The marker replaces both answers, so the responses copied above are dropped whichever protocol
  // is served.
  if (!options.hangMarker.empty()) {
    v5 = ps::SchemaAnswer{ps::SchemaAnswer::Kind::Never, {}, options.hangMarker};
    v6 = v5;
  }
  ps::SchemaProvider5 provider5(std::move(v5));
  ps::SchemaProvider6 provider6(std::move(v6));

  ps::ServeOptions serve;
  serve.CookieKey = std::string(plugrine::kProviderCookieKey);
  serve.CookieValue = std::string(plugrine::kProviderCookieValue);
  serve.ForcedVersion = options.protocol;
  serve.HandshakeDelay = std::chrono::milliseconds(options.handshakeDelayMs);
  serve.IgnoreShutdown = options.ignoreShutdown;
  // This callback and the next hold references to provider5 and provider6, so both objects must
  // outlive the ps::Serve call below.
  serve.RegisterServices = [&](grpc::ServerBuilder& builder, int version) {
    if (version == 5) {
      builder.RegisterService(&provider5);
    } else {
      builder.RegisterService(&provider6);
    }
  };
  serve.BeforeStop = [&] {
    provider5.EndSilentCalls();
    provider6.EndSilentCalls();
  };
  return ps::Serve(serve);
}

}  // namespace ovpolicy::examples::provider
