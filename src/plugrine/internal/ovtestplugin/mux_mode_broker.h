// The test plugin's broker when it multiplexes: it answers the host's knocks through a muxer over
// its own session, serves brokered ids of its own on the streams the knocks let through, and
// knocks before it opens a stream to a service the host serves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "plugrine/conn_fd.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/tls.h"
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread; the broker stream is one at a time.
namespace ovpolicy::plugrine::testplugin {

/// The ids that OVTESTPLUGIN_MUX_SERVE lists ("5,6"); ids that do not read as numbers are left out.
std::vector<std::uint32_t> ParseServedIds(std::string_view text);

/// The plugin's end of the broker stream in multiplexed mode.
class MuxBroker final : public ::plugin::GRPCBroker::Service {
 public:
  /// `tls`: the plugin's settings (its own certificate; the host's as root and client
  /// authority), none for plain connections. A knock waits `timeout` for its acknowledgement.
  explicit MuxBroker(std::optional<TLSConfig> tls,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// Stops (see Stop).
  ~MuxBroker() override;
  MuxBroker(const MuxBroker&) = delete;
  MuxBroker& operator=(const MuxBroker&) = delete;

  /// Starts working over `muxer` (made over the session the host connected): files a listener
  /// for each id of `serve` and serves every stream it lets through with a health service that
  /// knows "brokered ID".
  void Attach(std::shared_ptr<GRPCMuxer> muxer, const std::vector<std::uint32_t>& serve);
  /// Ends the served ids' listeners, their servers and connections, and joins their threads.
  /// The muxer's session must have ended first, so that no listener still waits for a stream.
  void Stop();

  /// Answers knock requests through the muxer and files every other message for Dial.
  grpc::Status StartStream(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) override;

  /// Knocks for `id`, then opens a stream and a gRPC connection over it, TLS inside as the client.
  errors::Result<std::shared_ptr<grpc::Channel>> Dial(std::uint32_t id);
  /// Dials `id` and checks the health of "brokered ID" over it: the call's status, or
  /// UNAVAILABLE with the dial's error.
  grpc::Status CheckBrokered(std::uint32_t id);

 private:
  struct Served;
  std::optional<errors::Error> Knock(std::uint32_t id);
  std::optional<errors::Error> Write(const ::plugin::ConnInfo& m);

  std::optional<TLSConfig> tls_;
  std::chrono::milliseconds timeout_;
  sync::Mutex dialMu_;                // one dial at a time, knock included
  sync::Mutex writeMu_;               // one write on the stream at a time; guards stream_
  std::condition_variable streamCv_;  // stream_ was set
  grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream_
      OV_GUARDED_BY(writeMu_) = nullptr;
  sync::Mutex mu_;              // guards the rest
  std::condition_variable cv_;  // an answer was filed
  std::shared_ptr<GRPCMuxer> muxer_ OV_GUARDED_BY(mu_);
  std::map<std::uint32_t, ::plugin::ConnInfo> answers_ OV_GUARDED_BY(mu_);  // one slot per id
  std::vector<std::unique_ptr<Served>> served_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::plugrine::testplugin
