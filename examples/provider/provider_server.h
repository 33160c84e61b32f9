// The example provider's server: the provider server library (cookie check, mutual TLS, host
// services, handshake line) serving the schema answers read from schema.json.
#pragma once

#include <functional>
#include <string>

#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/ovplugin6/ovplugin6.pb.h"

namespace ovpolicy::examples::provider {

/// How the server behaves besides its answers.
struct ServerOptions {
  int protocol = 6;             // 5 or 6, announced in the handshake line
  int handshakeDelayMs = 0;     // waited before the handshake line
  bool ignoreShutdown = false;  // Shutdown answers but does not stop the server
  std::string hangMarker;       // not empty: the schema call creates this file, never answers
  ::ovplugin5::GetProviderSchema::Response v5;  // the protocol 5 answer
  ::ovplugin6::GetProviderSchema::Response v6;  // the protocol 6 answer
};

/// Serves until Shutdown (or until killed); the process's exit code.
int Serve(const ServerOptions& options);

}  // namespace ovpolicy::examples::provider
