/*
 * Answers the plugin host's side services for a provider and carries the stop request between
 * them. Controller raises the shared StopSignal on shutdown, which wakes whoever waits on it, such
 * as the open stream in Stdio.
 */
#include "internal/providerserver/host_services.h"
#include "sync/mutex.h"

namespace ovpolicy::internal::providerserver {

void StopSignal::Raise() {
  sync::MutexLock lock(mu_);
  raised_ = true;
  cv_.notify_all();
}

bool StopSignal::Raised() {
  sync::MutexLock lock(mu_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds limit) {
  sync::MutexLock lock(mu_);
  // The end time is fixed before the loop, so wakeups without a raise don't lengthen the wait.
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!raised_) {
    if (!lock.WaitUntil(cv_, giveUp)) return raised_;
  }
  return true;
}

grpc::Status Controller::Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) {
  // With ignore_ set the host still gets OK, but nothing stops.
  if (!ignore_) stop_.Raise();
  return grpc::Status::OK;
}

grpc::Status Health::Check(grpc::ServerContext*,
                           const grpc::health::v1::HealthCheckRequest* request,
                           grpc::health::v1::HealthCheckResponse* response) {
  if (!request->service().empty() && request->service() != "plugin") {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  response->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status Stdio::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                                grpc::ServerWriter<::plugin::StdioData>*) {
  // Holds the stream open without sending anything. Cancellation doesn't wake the signal, so it is
  // checked about every 20 ms.
  while (!context->IsCancelled() && !stop_.WaitFor(std::chrono::milliseconds(20))) {}
  return grpc::Status::OK;
}

}  // namespace ovpolicy::internal::providerserver
