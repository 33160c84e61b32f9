// A multiplexer stream seen as the broker's byte connection.
#pragma once

#include <memory>

#include "plugrine/grpc_broker_muxer.h"
#include "skeinet/stream.h"

namespace ovpolicy::plugrine::internal::grpcmux {

/// Adapts a stream: end of stream reads as 0 bytes, other failures as errors.
class StreamConn final : public NetConn {
 public:
  /// Wraps `stream`.
  explicit StreamConn(std::shared_ptr<skeinet::Stream> stream) : stream_(std::move(stream)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::optional<errors::Error> Write(std::string_view data) override;
  /// Half-closes the stream (the peer sees its end) and wakes a waiting read or write here, as
  /// closing a connection does.
  void Close() override;
  /// Returns the stream.
  const std::shared_ptr<skeinet::Stream>& Stream() const { return stream_; }

 private:
  std::shared_ptr<skeinet::Stream> stream_;
};

}  // namespace ovpolicy::plugrine::internal::grpcmux
