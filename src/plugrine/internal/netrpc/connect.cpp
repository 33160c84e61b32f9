/*
 * Builds a legacy-protocol client in a fixed order: connect, TLS if configured, RPC client, output
 * copying; the first failing step's error is returned.
 */
#include "plugrine/internal/netrpc/connect.h"

#include "plugrine/internal/grpcmux/dial_addr.h"
#include "plugrine/internal/netrpc/rpc_client.h"
#include "plugrine/internal/netrpc/secure_conn.h"

namespace ovpolicy::plugrine::internal::netrpc {

errors::Result<std::shared_ptr<ClientProtocol>> NewRPCClient(const ConnectSettings& s) {
  std::unique_ptr<skeinet::Conn> conn;
  if (auto err = grpcmux::Connect(s.Address, conn)) return *err;
  if (s.Config->TLSConfig) {
    // Works on conn in place, before NewRPCClient takes it, so the session's first bytes already
    // go through TLS.
    if (auto err = SecureClientConn(conn, *s.Config->TLSConfig)) return *err;
  }
  auto made = NetRPCClient::NewRPCClient(std::move(conn), s.Config->Plugins.value_or(PluginSet{}));
  if (!made.ok()) return made.error();
  if (auto err = made.value()->SyncStreams(s.Config->SyncStdout, s.Config->SyncStderr)) {
    // The client already owns the connection here, so it is closed before the error goes back.
    made.value()->Close();
    return *err;
  }
  return std::static_pointer_cast<ClientProtocol>(made.value());
}

void RegisterNetRPC() { SetProtocolClientFactory(kProtocolNetRPC, NewRPCClient); }

}  // namespace ovpolicy::plugrine::internal::netrpc
