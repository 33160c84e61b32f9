// A gRPC server in this process serving one service, for tests of clients and services.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <memory>

namespace ovpolicy::internal::providerrpc {

/// Serves `service` (which must outlive the server) until destroyed; channels go straight to it.
class InProcessServer {
 public:
  /// Starts serving `service`.
  explicit InProcessServer(grpc::Service* service) {
    grpc::ServerBuilder builder;
    builder.RegisterService(service);
    server_ = builder.BuildAndStart();
  }
  ~InProcessServer() {
    if (server_) server_->Shutdown();
  }
  /// Whether the server started.
  bool ok() const { return server_ != nullptr; }
  /// A new channel to the server.
  std::shared_ptr<grpc::Channel> Channel() { return server_->InProcessChannel({}); }

 private:
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace ovpolicy::internal::providerrpc
