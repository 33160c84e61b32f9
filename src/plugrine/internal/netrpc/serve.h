// Serving an object's methods on a brokered connection of the legacy protocol.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "plugrine/internal/netrpc/rpc.h"
#include "plugrine/mux_broker.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// Answers calls to `name`.METHOD on `conn` until it ends; an object without methods cannot be
/// registered, which is logged.
void ServeObject(NetConn& conn, const std::string& name,
                 const std::map<std::string, Method>& object);

/// Accepts the brokered connection `id` and serves `object` on it under the name "Plugin";
/// a failed accept is logged.
void AcceptAndServe(MuxBroker& broker, std::uint32_t id,
                    const std::map<std::string, Method>& object);

}  // namespace ovpolicy::plugrine::internal::netrpc
