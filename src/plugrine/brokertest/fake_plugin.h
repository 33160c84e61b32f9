// The plugin's end of a broker stream for tests: an in-process gRPC server whose broker service
// records what the host sends, sends what the test scripts and answers knocks by rule.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "internal/plugin/grpc_broker.grpc.pb.h"

// Thread-safety: every operation may come from any thread.
namespace ovpolicy::plugrine::brokertest {

/// The one-line text form of a broker message, in braces.
std::string ConnInfoText(const ::plugin::ConnInfo& m);

/// Reads the text form of a broker message (with or without its braces); nullopt when invalid.
std::optional<::plugin::ConnInfo> ParseConnInfo(const std::string& text);

/// The plugin's side of one broker stream.
class FakePlugin {
 public:
  /// Starts the server; without `serveBroker` the broker service is missing (Unimplemented).
  explicit FakePlugin(bool serveBroker = true);
  /// Ends the stream and the server.
  ~FakePlugin();

  /// A channel to the server, for the host's broker.
  std::shared_ptr<grpc::Channel> Channel();
  /// Waits until the host has opened the stream (at most 20 s); reports whether it has.
  bool WaitStream();
  /// Sends `m` to the host; false when no stream is open or the write failed.
  bool Send(const ::plugin::ConnInfo& m);
  /// Answers every later knock request for `id` with an acknowledgement carrying `error`.
  void AckKnocks(std::uint32_t id, std::string error);
  /// The number of messages sent to the host so far, knock acknowledgements included.
  std::size_t SentCount();
  /// The messages received from the host so far.
  std::vector<::plugin::ConnInfo> Received();
  /// Waits until at least `n` messages have come from the host (at most 20 s).
  bool WaitReceived(std::size_t n);
  /// Called with each message from the host as it arrives (set before the stream opens).
  std::function<void(const ::plugin::ConnInfo&)> OnReceive;

 private:
  class Service;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Service> other_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace ovpolicy::plugrine::brokertest
