// The stdio relay of a plugin's gRPC connection: the data the plugin marks as its standard
// output or error, copied to the client's SyncStdout and SyncStderr writers.
#pragma once

#include <memory>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "plugrine/writer.h"
#include "vyrlog/logger.h"

// Thread-safety: Run belongs to one thread; Cancel may come from any thread.
namespace ovpolicy::plugrine::grpcstdio {

/// The open stdio stream of one connection, or none when the plugin does not offer it.
class grpcStdioClient {
 public:
  /// Calls the plugin's stdio service on `channel`. A plugin without it (Unavailable or
  /// Unimplemented) gives a client without a stream and the warning "stdio service not
  /// available, stdout/stderr syncing unavailable"; any other failure is the error.
  static errors::Result<std::unique_ptr<grpcStdioClient>> New(vyrlog::LoggerPtr logger,
                                                              std::shared_ptr<grpc::Channel> channel);

  /// Copies the stream's data to `out` (channel STDOUT) and `err` (STDERR) until it ends.
  void Run(Writer& out, Writer& err);
  /// Ends the stream (the done signal): Run then stops.
  void Cancel();
  /// Reports whether the client has a stream.
  bool HasStream() const { return reader_ != nullptr; }

 private:
  grpcStdioClient(vyrlog::LoggerPtr logger) : log_(std::move(logger)) {}
  void Stop(const grpc::Status& status);

  vyrlog::LoggerPtr log_;
  std::unique_ptr<::plugin::GRPCStdio::Stub> stub_;
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<::plugin::StdioData>> reader_;
  std::optional<::plugin::StdioData> first_;  // read while opening, relayed first
  bool ended_ = false;                      // the stream ended while opening
  grpc::Status endStatus_;
};

}  // namespace ovpolicy::plugrine::grpcstdio
