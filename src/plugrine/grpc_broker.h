// The broker of a gRPC plugin connection: it lets host and plugin open further gRPC connections
// to each other, known by service ids, by exchanging connection details over the broker stream.
// Direct mode announces loopback listeners; multiplexed mode knocks and opens muxer streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "errors/error.h"
#include "internal/plugin/grpc_broker.pb.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/grpc_broker_signal.h"
#include "plugrine/grpc_broker_stream.h"
#include "plugrine/runner/runner.h"
#include "plugrine/timer_service.h"
#include "plugrine/tls.h"
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread. Start's two threads and the knock
// listeners belong to the broker and are joined by Wait (and by the destructor); AcceptAndServe
// runs on its caller's thread. A multiplexed connection's copies belong to its channel and are
// joined when the last copy of the channel goes.
namespace ovpolicy::plugrine {

/// Sees what the broker files and sends (tests and diagnostics); calls come from broker threads.
class GRPCBrokerObserver {
 public:
  virtual ~GRPCBrokerObserver() = default;
  /// A received message was filed in its entry (`filed`) or dropped because the slot was taken;
  /// called under the entry's lock, before anyone can take the message.
  virtual void OnFiled(const ::plugin::ConnInfo& msg, bool filed) { (void)msg, (void)filed; }
  /// A message was written on the broker stream.
  virtual void OnSent(const ::plugin::ConnInfo& msg) { (void)msg; }
  /// A direct dial resolved its announcement to the gRPC target `target`.
  virtual void OnDialTarget(std::uint32_t id, const std::string& target) { (void)id, (void)target; }
};

/// Settings of a broker beyond its connection.
struct GRPCBrokerOptions {
  /// How long a dial waits for its message, a knock for its acknowledgement, and an unclaimed
  /// message stays filed.
  std::chrono::milliseconds Timeout{5000};
  /// The timer service of the expiries; null: the process's shared one.
  std::shared_ptr<TimerService> Timers;
  /// Where plain log lines go (the message without date and time); null: standard error.
  std::function<void(std::string_view)> PlainLog;
  /// Null: nobody watches.
  std::shared_ptr<GRPCBrokerObserver> Observer;
};

/// Options of a brokered client connection, applied after the broker's own.
struct GRPCDialOptions {
  /// Each changes the channel arguments in turn.
  std::vector<std::function<void(grpc::ChannelArguments&)>> Args;
  /// Interceptors of the channel, in order.
  std::vector<std::shared_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> Interceptors;
};

/// Registers the services of a brokered server on the builder. The broker binds the port and
/// sets the transport credentials; the services must outlive AcceptAndServe.
using GRPCServerFactory = std::function<void(grpc::ServerBuilder&)>;

/// The broker of one gRPC plugin connection.
class GRPCBroker {
 public:
  /// Makes the broker over `conn` (the plugin connection): its stream adapter, the TLS settings
  /// of further connections (none: plain transport), the runner's address translation (null:
  /// addresses as they are) and the muxer (null or not enabled: direct mode). Call Start next.
  GRPCBroker(std::shared_ptr<grpc::Channel> conn, std::optional<TLSConfig> tls,
             std::shared_ptr<runner::AddrTranslator> addrTranslator,
             std::shared_ptr<GRPCMuxer> muxer, GRPCBrokerOptions options = {});
  /// Closes the broker and joins its threads.
  ~GRPCBroker();
  GRPCBroker(const GRPCBroker&) = delete;
  GRPCBroker& operator=(const GRPCBroker&) = delete;

  /// Starts the receive loop (Run) and the stream pump, each on a thread of its own.
  void Start();
  /// Closes the broker and joins every thread it started; returns once they have ended.
  void Wait();

  /// Returns a fresh service id: 1, then 2, and so on.
  std::uint32_t NextId();
  /// Opens a listener for service `id` and announces it (direct mode) or waits for knocks on it
  /// (multiplexed mode). The listener belongs to the caller.
  errors::Result<std::shared_ptr<NetListener>> Accept(std::uint32_t id);
  /// Accepts service `id` and serves gRPC on it, with the services `factory` registers, until
  /// the broker closes. Failures are logged.
  void AcceptAndServe(std::uint32_t id, const GRPCServerFactory& factory);
  /// Connects to the service `id` that the other side accepts. Multiplexed, the knock and the
  /// stream come at once (a failed knock fails the dial) and TLS runs inside the stream.
  errors::Result<std::shared_ptr<grpc::Channel>> Dial(std::uint32_t id);
  /// Dial with `options` after the broker's own.
  errors::Result<std::shared_ptr<grpc::Channel>> DialWithOptions(std::uint32_t id,
                                                                 const GRPCDialOptions& options);
  /// The receive loop: files every message until the adapter fails or closes (its error).
  errors::Error Run();
  /// Closes the adapter and fires the done signal; a second call changes nothing.
  void Close();

  /// The stream adapter (sends and receives broker messages).
  GRPCBrokerClientImpl& Streamer() { return *streamer_; }
  /// The numbers of pending client and server entries.
  std::pair<std::size_t, std::size_t> PendingCounts();
  /// Reports whether the broker works in multiplexed mode.
  bool Multiplexed() const { return muxer_ != nullptr && muxer_->Enabled(); }

 private:
  struct Pending;
  struct Tables;

  std::shared_ptr<Pending> GetClientStream(std::uint32_t id);
  std::shared_ptr<Pending> GetServerStream(std::uint32_t id);
  void RemoveClientStream(std::uint32_t id, const std::shared_ptr<Pending>& entry);
  void RemoveServerStream(std::uint32_t id, const std::shared_ptr<Pending>& entry);
  std::optional<errors::Error> Knock(std::uint32_t id);
  std::optional<errors::Error> ListenForKnocks(std::uint32_t id,
                                               const std::shared_ptr<Pending>& entry);
  errors::Result<std::shared_ptr<NetListener>> AcceptMux(std::uint32_t id);
  errors::Result<std::shared_ptr<NetListener>> AcceptDirect(std::uint32_t id);
  std::optional<errors::Error> Send(const ::plugin::ConnInfo& msg);
  std::optional<errors::Error> Announce(std::uint32_t id, runner::NetAddr addr);
  // The one connection attempt of a multiplexed dial: knocks for `id`, then opens a stream.
  errors::Result<std::shared_ptr<NetConn>> MuxDial(std::uint32_t id);
  errors::Result<std::shared_ptr<grpc::Channel>> DialMux(std::uint32_t id,
                                                         const GRPCDialOptions& options);
  errors::Result<std::shared_ptr<grpc::Channel>> OpenChannel(const std::string& target,
                                                             const GRPCDialOptions& options);
  void ServeMux(std::uint32_t id, const GRPCServerFactory& factory);
  void ServeDirect(std::uint32_t id, const GRPCServerFactory& factory);
  void PlainLog(const std::string& message);
  void AddThread(std::function<void()> fn);

  std::atomic<std::uint32_t> nextId_{0};
  std::unique_ptr<GRPCBrokerClientImpl> streamer_;
  std::optional<TLSConfig> tls_;
  std::shared_ptr<runner::AddrTranslator> addrTranslator_;
  std::shared_ptr<GRPCMuxer> muxer_;
  GRPCBrokerOptions options_;
  std::shared_ptr<TimerService> timers_;
  std::shared_ptr<Tables> tables_;  // shared with pending expiries
  Signal doneCh_;
  sync::Mutex dialMutex_;

  sync::Mutex threadsMu_;
  bool joined_ OV_GUARDED_BY(threadsMu_) = false;
  std::vector<std::thread> threads_ OV_GUARDED_BY(threadsMu_);
};

}  // namespace ovpolicy::plugrine
