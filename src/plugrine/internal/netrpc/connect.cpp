#include "plugrine/internal/netrpc/connect.h"

#include "plugrine/internal/grpcmux/dial_addr.h"
#include "plugrine/internal/netrpc/rpc_client.h"
#include "plugrine/internal/netrpc/secure_conn.h"

namespace ovpolicy::plugrine::internal::netrpc {

errors::Result<std::shared_ptr<ClientProtocol>> newRPCClient(const ConnectSettings& s) {
  std::unique_ptr<skeinet::Conn> conn;
  if (auto err = grpcmux::Connect(s.address, conn)) return *err;
  if (s.config->TLSConfig) {
    if (auto err = SecureClientConn(conn, *s.config->TLSConfig)) return *err;
  }
  auto made = NetRPCClient::NewRPCClient(std::move(conn), s.config->Plugins.value_or(PluginSet{}));
  if (!made.ok()) return made.error();
  if (auto err = made.value()->SyncStreams(s.config->SyncStdout, s.config->SyncStderr)) {
    made.value()->Close();
    return *err;
  }
  return std::static_pointer_cast<ClientProtocol>(made.value());
}

void RegisterNetRPC() { SetProtocolClientFactory(kProtocolNetRPC, newRPCClient); }

}  // namespace ovpolicy::plugrine::internal::netrpc
