// Remote procedure calls over a byte connection: a client that matches answers to calls by
// sequence number, and a server loop that answers calls by "Service.Method".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "errors/error.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/internal/netrpc/value.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

/// The legacy protocol's call client over one connection, as a plugin kind receives it; calls
/// may come from several threads at once. Made with std::make_shared, so that a kind's typed
/// client may keep it (shared_from_this).
class RPCClient : public std::enable_shared_from_this<RPCClient> {
 public:
  using Value = internal::netrpc::Value;
  /// Starts reading answers from `conn`.
  explicit RPCClient(std::shared_ptr<NetConn> conn);
  /// Closes and joins.
  ~RPCClient();
  RPCClient(const RPCClient&) = delete;
  RPCClient& operator=(const RPCClient&) = delete;

  /// Sends the call and waits for its answer: the reply, or the answer's error text.
  errors::Result<Value> Call(const std::string& name, const Value& arg);
  /// Closes the connection; waiting and later calls fail with "connection is shut down". A
  /// second close fails with that text too.
  std::optional<errors::Error> Close();

 private:
  struct Pending {
    bool Done = false;
    std::optional<errors::Error> Err;
    Value Reply;
  };
  void ReadLoop();

  std::shared_ptr<NetConn> conn_;
  sync::Mutex writeMu_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  std::uint64_t seq_ OV_GUARDED_BY(mu_) = 0;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_ OV_GUARDED_BY(mu_);
  bool shutdown_ OV_GUARDED_BY(mu_) = false;
  bool closed_ OV_GUARDED_BY(mu_) = false;
  std::thread reader_;
};

}  // namespace ovpolicy::plugrine

namespace ovpolicy::plugrine::internal::netrpc {

/// The call client of this protocol (one definition, shared with the plugin kinds).
using Client = plugrine::RPCClient;

/// One method: the argument in, the reply or an error out.
using Method = std::function<errors::Result<Value>(const Value&)>;

/// Answers the calls on `conn` addressed to `name`.METHOD until the connection ends, then
/// closes it.
void Serve(NetConn& conn, const std::string& name, const std::map<std::string, Method>& methods);

/// Services by name, each its methods by name.
using Services = std::map<std::string, std::map<std::string, Method>>;

/// Answers the calls on `conn` to any of `services` until the connection ends, then closes it.
void ServeServices(NetConn& conn, const Services& services);

}  // namespace ovpolicy::plugrine::internal::netrpc
