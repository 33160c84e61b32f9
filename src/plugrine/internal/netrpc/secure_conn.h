// TLS over the legacy protocol's connection, below its multiplexer session.
#pragma once

#include <memory>
#include <optional>

#include "errors/error.h"
#include "plugrine/tls.h"
#include "skeinet/conn.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// Puts TLS as the client with `tls` inside `conn`; the handshake runs on first use.
std::optional<errors::Error> SecureClientConn(std::unique_ptr<skeinet::Conn>& conn,
                                              const TLSConfig& tls);

/// Puts TLS as the server with `tls` inside `conn` (for plugins); the handshake runs on first
/// use.
std::optional<errors::Error> SecureServerConn(std::unique_ptr<skeinet::Conn>& conn,
                                              const TLSConfig& tls);

}  // namespace ovpolicy::plugrine::internal::netrpc
