#include "plugrine/brokertest/health.h"

#include <chrono>

namespace ovpolicy::plugrine::brokertest {

grpc::Status NamedHealth::Check(grpc::ServerContext*,
                                const grpc::health::v1::HealthCheckRequest* req,
                                grpc::health::v1::HealthCheckResponse* resp) {
  if (req->service() != name_) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  calls_ += 1;
  resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                         const std::string& service) {
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  return stub->Check(&ctx, req, &resp);
}

}  // namespace ovpolicy::plugrine::brokertest
