// Connecting to a plugin that negotiated the legacy protocol.
#pragma once

#include <memory>

#include "errors/error.h"
#include "plugrine/client.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// Opens a connection to the plugin's announced address (keep-alive on for TCP), sets the
/// protocol up on it with the negotiated plugin set and starts copying the plugin's standard
/// output and error into the configured writers. With TLS settings the connection runs TLS
/// with them below the session.
errors::Result<std::shared_ptr<ClientProtocol>> NewRPCClient(const ConnectSettings& settings);

/// Makes clients connect with NewRPCClient when the plugin negotiates "netrpc".
void RegisterNetRPC();

}  // namespace ovpolicy::plugrine::internal::netrpc
