/*
 * Serves a map of methods on a connection obtained from the broker, blocking the calling thread
 * until that connection ends.
 */
#include "plugrine/internal/netrpc/serve.h"

#include "plugrine/internal/grpcmux/stream_conn.h"
#include "stdlog/log.h"

namespace ovpolicy::plugrine::internal::netrpc {

void ServeObject(NetConn& conn, const std::string& name,
                 const std::map<std::string, Method>& object) {
  // Checked before Serve, which would otherwise answer each call with a missing-method error.
  if (object.empty()) {
    stdlog::Print("[ERR] plugrine: plugin dispense error: rpc: type " + name +
                  " has no methods to serve");
    return;
  }
  Serve(conn, name, object);
}

void AcceptAndServe(MuxBroker& broker, std::uint32_t id,
                    const std::map<std::string, Method>& object) {
  auto accepted = broker.Accept(id);
  if (!accepted.ok()) {
    stdlog::Print("[ERR] plugin: plugin acceptAndServe error: " + accepted.error().Message());
    return;
  }
  // A local is enough, because ServeObject returns only when it has finished with the connection.
  grpcmux::StreamConn conn(accepted.value());
  ServeObject(conn, "Plugin", object);
}

}  // namespace ovpolicy::plugrine::internal::netrpc
