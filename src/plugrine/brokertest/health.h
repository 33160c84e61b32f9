// A health service for brokered-connection tests: it answers for one service name only, so a
// call shows which server it reached, and counts the calls it answered.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "internal/plugin/grpc_health.grpc.pb.h"

// Thread-safety: Check may run on several gRPC threads at once.
namespace ovpolicy::plugrine::brokertest {

/// Answers SERVING for `name` and NOT_FOUND "unknown service" for any other name.
class NamedHealth final : public grpc::health::v1::Health::Service {
 public:
  /// Serves the service name `name` ("" for the unnamed check).
  explicit NamedHealth(std::string name) : name_(std::move(name)) {}
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
  /// The checks answered with SERVING so far.
  int Calls() const { return calls_.load(); }

 private:
  std::string name_;
  std::atomic<int> calls_{0};
};

/// One health check of `service` on `channel` with a 5 s deadline: its status.
grpc::Status CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                         const std::string& service = "");

}  // namespace ovpolicy::plugrine::brokertest
