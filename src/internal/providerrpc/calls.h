// The three call shapes of a provider service client, over a plugin's gRPC channel: unary,
// server stream and client stream. They add no metadata and wrap no error: every failure is the
// gRPC runtime's status, passed on unchanged.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/sync_stream.h>

#include <memory>
#include <utility>

#include "internal/providerrpc/result.h"

namespace ovpolicy::internal::providerrpc {

/// The receiving end of a server stream: the request is sent and the sending side closed.
template <class Req, class Event>
class ServerStream {
 public:
  /// Wraps an opened stream on which the request has been sent and the sending side closed.
  explicit ServerStream(std::unique_ptr<grpc::ClientReaderWriter<Req, Event>> stream)
      : stream_(std::move(stream)) {}

  /// Receives the next event into `event`; false at the end of the stream or on failure.
  bool Read(Event* event) { return stream_->Read(event); }
  /// Blocks until the provider's response header has arrived.
  void WaitForInitialMetadata() { stream_->WaitForInitialMetadata(); }
  /// Ends the call after the last Read and returns its status (with the trailer received).
  grpc::Status Finish() { return stream_->Finish(); }

 private:
  std::unique_ptr<grpc::ClientReaderWriter<Req, Event>> stream_;
};

/// The sending end of a client stream: chunks go out one by one, then one response comes back.
template <class Chunk, class Response>
class ClientStream {
 public:
  /// Wraps an opened stream; nothing has been sent on it yet.
  ClientStream(std::unique_ptr<Response> response,
               std::unique_ptr<grpc::ClientWriter<Chunk>> stream)
      : response_(std::move(response)), stream_(std::move(stream)) {}

  /// Sends one chunk; false when the stream is broken (Finish then tells why).
  bool Write(const Chunk& chunk) { return stream_->Write(chunk); }
  /// Blocks until the provider's response header has arrived.
  void WaitForInitialMetadata() { stream_->WaitForInitialMetadata(); }
  /// Closes the sending side and receives the one response, or the call's status.
  Result<Response> CloseAndReceive() {
    stream_->WritesDone();
    grpc::Status status = stream_->Finish();
    if (!status.ok()) return status;
    return std::move(*response_);
  }

 private:
  std::unique_ptr<Response> response_;  // filled by the runtime when the call ends
  std::unique_ptr<grpc::ClientWriter<Chunk>> stream_;
};

/// Makes one unary call on `path` and returns the decoded response or the call's status. A
/// response that does not decode (past the parser's nesting limit, say) fails with INTERNAL
/// "cannot decode the response as NAME"; the runtime itself would report it as UNIMPLEMENTED.
template <class Resp, class Req>
Result<Resp> UnaryCall(grpc::ChannelInterface* channel, const char* path,
                       grpc::ClientContext* context, const Req& request) {
  const grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::ByteBuffer body;
  grpc::Status status =
      grpc::internal::BlockingUnaryCall<Req, grpc::ByteBuffer, grpc::protobuf::MessageLite,
                                        grpc::ByteBuffer>(channel, method, context, request, &body);
  if (!status.ok()) return status;
  Resp response;
  if (!grpc::GenericDeserialize<grpc::ProtoBufferReader, Resp>(&body, &response).ok()) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "cannot decode the response as " + Resp::descriptor()->full_name());
  }
  return response;
}

/// Opens a server stream on `path`, sends the request and closes the sending side; returns the
/// handle, or the status of the step that failed.
template <class Event, class Req>
Result<std::unique_ptr<ServerStream<Req, Event>>> OpenServerStream(grpc::ChannelInterface* channel,
                                                                   const char* path,
                                                                   grpc::ClientContext* context,
                                                                   const Req& request) {
  using Handle = std::unique_ptr<ServerStream<Req, Event>>;
  const grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::SERVER_STREAMING);
  std::unique_ptr<grpc::ClientReaderWriter<Req, Event>> stream(
      grpc::internal::ClientReaderWriterFactory<Req, Event>::Create(channel, method, context));
  if (!stream->Write(request) || !stream->WritesDone()) {
    return stream->Finish();
  }
  return Handle(std::make_unique<ServerStream<Req, Event>>(std::move(stream)));
}

/// Opens a client stream on `path` without sending anything and returns its handle.
template <class Chunk, class Response>
std::unique_ptr<ClientStream<Chunk, Response>> OpenClientStream(grpc::ChannelInterface* channel,
                                                                const char* path,
                                                                grpc::ClientContext* context) {
  const grpc::internal::RpcMethod method(path, grpc::internal::RpcMethod::CLIENT_STREAMING);
  auto response = std::make_unique<Response>();
  std::unique_ptr<grpc::ClientWriter<Chunk>> stream(
      grpc::internal::ClientWriterFactory<Chunk>::Create(channel, method, context, response.get()));
  return std::make_unique<ClientStream<Chunk, Response>>(std::move(response), std::move(stream));
}

}  // namespace ovpolicy::internal::providerrpc
