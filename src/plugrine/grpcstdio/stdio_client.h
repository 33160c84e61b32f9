// The stdio relay of a plugin's gRPC connection: the data the plugin marks as its standard
// output or error, copied to the client's SyncStdout and SyncStderr writers.
#pragma once

#include <atomic>
#include <memory>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "vyrlog/logger.h"
#include "vyrlog/output.h"

// Thread-safety: Run belongs to one thread; Cancel may come from any thread.
namespace ovpolicy::plugrine::grpcstdio {

/// The stdio stream of one connection. The stream opens on the relay's thread, so making the
/// client never waits for the plugin; a plugin without the service shows at its first read.
class GrpcStdioClient {
 public:
  /// A client of the plugin's stdio service on `channel`, its logger named "stdio" under
  /// `logger`. Nothing is sent yet.
  static std::unique_ptr<GrpcStdioClient> New(vyrlog::LoggerPtr logger,
                                              std::shared_ptr<grpc::Channel> channel);

  /// Opens the stream and copies its data to `out` (channel STDOUT) and `err` (STDERR) until it
  /// ends. A plugin without the service (Unavailable or Unimplemented at the first read) gives
  /// the warnings "stdio service not available, stdout/stderr syncing unavailable" and "stdio
  /// service unavailable, run will do nothing".
  void Run(vyrlog::Output& out, vyrlog::Output& err);
  /// Ends the stream (the done signal), also before Run opened it: Run then stops.
  void Cancel();
  /// Reports whether the plugin offers the stream (false once Run found it missing).
  bool HasStream() const { return !missing_; }

 private:
  GrpcStdioClient(vyrlog::LoggerPtr logger) : log_(std::move(logger)) {}
  void Stop(const grpc::Status& status);

  vyrlog::LoggerPtr log_;
  std::unique_ptr<::plugin::GRPCStdio::Stub> stub_;
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReader<::plugin::StdioData>> reader_;
  std::atomic<bool> missing_{false};
};

}  // namespace ovpolicy::plugrine::grpcstdio
