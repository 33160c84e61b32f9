// Connecting to a plugin that negotiated the legacy protocol.
#pragma once

#include <memory>

#include "errors/error.h"
#include "plugrine/client.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// The text of the refusal of TLS settings on this protocol's connection.
inline constexpr std::string_view kTLSUnsupported = "TLS over the netrpc protocol is not supported by this plugin host";

/// Opens a connection to the plugin's announced address (keep-alive on for TCP), sets the
/// protocol up on it with the negotiated plugin set and starts copying the plugin's standard
/// output and error into the configured writers. A client with TLS settings is refused.
errors::Result<std::shared_ptr<ClientProtocol>> newRPCClient(const ConnectSettings& settings);

/// Makes clients connect with newRPCClient when the plugin negotiates "netrpc".
void RegisterNetRPC();

}  // namespace ovpolicy::plugrine::internal::netrpc
