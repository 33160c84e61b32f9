// The broker stream as two unbuffered queues: a pump moves received messages to Recv and a send
// task writes what Send hands it.
#pragma once

#include <condition_variable>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/message.h>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "sync/mutex.h"

// Thread-safety: StartStream runs on one thread; Send, Recv and Close may come from any thread.
namespace ovpolicy::plugrine {

/// The one-line text form of a protobuf message, without a trailing space.
std::string OneLineText(const google::protobuf::Message& m);

/// The text of Send and Recv once the adapter is closed.
inline constexpr std::string_view kBrokerClosed = "broker closed";

/// The stream adapter of a broker.
class GRPCBrokerClientImpl {
 public:
  /// Makes the adapter over the plugin connection; nothing is opened yet.
  explicit GRPCBrokerClientImpl(std::shared_ptr<grpc::Channel> conn);

  /// The stream pump: opens the broker stream and moves messages both ways until the stream
  /// fails (its error) or the adapter closes (none). Closes the adapter on the way out.
  std::optional<errors::Error> StartStream();
  /// Hands `msg` to the send task and returns the result of writing it.
  std::optional<errors::Error> Send(const ::plugin::ConnInfo& msg);
  /// Waits for the next received message.
  errors::Result<::plugin::ConnInfo> Recv();
  /// Fires the quit signal (once) and cancels the stream, so the pump ends.
  void Close();

 private:
  struct SendReq;
  void SendTask(grpc::ClientReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>& stream);

  std::unique_ptr<::plugin::GRPCBroker::Stub> client_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool quit_ OV_GUARDED_BY(mu_) = false;
  bool streamDone_ OV_GUARDED_BY(mu_) = false;
  grpc::ClientContext* ctx_ OV_GUARDED_BY(mu_) = nullptr;  // the pump's, while it runs
  SendReq* send_ OV_GUARDED_BY(mu_) = nullptr;             // the request waiting for the send task
  std::optional<::plugin::ConnInfo> recv_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::plugrine
