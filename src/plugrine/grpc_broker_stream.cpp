/*
 * Runs one two-way gRPC stream behind blocking calls. StartStream reads on its caller's thread and
 * parks each message in a single slot until Recv takes it, while SendTask, on a thread of its own,
 * writes the request that Send leaves in another slot. All of them wait on the same condition
 * variable for different conditions, so changes are announced with notify_all. Nothing here clears
 * quit_, so an adapter serves one stream.
 */
#include "plugrine/grpc_broker_stream.h"

#include <thread>

#include <google/protobuf/text_format.h>

#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/grpc_broker_status.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

using ::plugin::ConnInfo;

std::string OneLineText(const google::protobuf::Message& m) {
  google::protobuf::TextFormat::Printer p;
  p.SetSingleLineMode(true);
  std::string out;
  p.PrintToString(m, &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A request lives on the stack of the Send that made it, and msg points at the caller's message.
// Once taken is set, Send must therefore stay until done is set too.
struct GRPCBrokerClientImpl::SendReq {
  const ConnInfo* msg = nullptr;
  bool taken = false;
  bool done = false;
  std::optional<errors::Error> err;
};

GRPCBrokerClientImpl::GRPCBrokerClientImpl(std::shared_ptr<grpc::Channel> conn)
    : client_(::plugin::GRPCBroker::NewStub(std::move(conn))) {}

void GRPCBrokerClientImpl::Close() {
  sync::MutexLock lock(mu_);
  if (!quit_) {
    quit_ = true;
    cv_.notify_all();
  }
  // A pump blocked in a read or a write returns once its call is cancelled.
  if (ctx_ != nullptr) ctx_->TryCancel();
}

std::optional<errors::Error> GRPCBrokerClientImpl::Send(const ConnInfo& msg) {
  sync::MutexLock lock(mu_);
  SendReq req;
  req.msg = &msg;
  while (!(quit_ || send_ == nullptr)) lock.Wait(cv_);
  if (quit_) return errors::Error(std::string(kBrokerClosed));
  send_ = &req;
  cv_.notify_all();
  while (!(req.taken || quit_)) lock.Wait(cv_);
  // Quit came before the send task took the request: withdraw the pointer, because req goes out of
  // scope on return.
  if (!req.taken) {
    send_ = nullptr;
    cv_.notify_all();
    return errors::Error(std::string(kBrokerClosed));
  }
  while (!req.done) lock.Wait(cv_);
  return req.err;
}

errors::Result<ConnInfo> GRPCBrokerClientImpl::Recv() {
  sync::MutexLock lock(mu_);
  while (!(quit_ || recv_.has_value())) lock.Wait(cv_);
  if (quit_) return errors::Error(std::string(kBrokerClosed));
  ConnInfo m = std::move(*recv_);
  recv_.reset();
  cv_.notify_all();
  return m;
}

void GRPCBrokerClientImpl::SendTask(grpc::ClientReaderWriter<ConnInfo, ConnInfo>& stream) {
  sync::MutexLock lock(mu_);
  while (true) {
    while (!(quit_ || streamDone_ || send_ != nullptr)) lock.Wait(cv_);
    if (quit_ || streamDone_) return;
    SendReq* req = send_;
    send_ = nullptr;
    req->taken = true;
    cv_.notify_all();
    lock.Unlock();
    // Write may block, so it runs without the lock; otherwise Close could not get in to cancel the
    // call.
    const bool ok = stream.Write(*req->msg);
    lock.Lock();
    if (!ok) req->err = errors::Error(std::string(kEOF));
    req->done = true;
    cv_.notify_all();
  }
}

std::optional<errors::Error> GRPCBrokerClientImpl::StartStream() {
  grpc::ClientContext ctx;
  {
    sync::MutexLock lock(mu_);
    if (quit_) return std::nullopt;
    ctx_ = &ctx;
  }
  std::unique_ptr<grpc::ClientReaderWriter<ConnInfo, ConnInfo>> stream = client_->StartStream(&ctx);
  {
    sync::MutexLock lock(mu_);
    if (quit_) ctx.TryCancel();  // closed while the stream opened
  }
  std::thread sender([&] { SendTask(*stream); });
  std::optional<errors::Error> result;
  bool finished = false;
  while (true) {
    ConnInfo m;
    if (!stream->Read(&m)) {
      grpc::Status status = stream->Finish();
      finished = true;
      sync::MutexLock lock(mu_);
      // A read that fails because the adapter closed is the quit, not a failure.
      if (!quit_) result = GRPCStatusError(status);
      streamDone_ = true;
      cv_.notify_all();
      break;
    }
    sync::MutexLock lock(mu_);
    if (quit_) break;
    recv_ = std::move(m);
    cv_.notify_all();
    while (!(quit_ || !recv_.has_value())) lock.Wait(cv_);
    if (quit_) break;
  }
  {
    sync::MutexLock lock(mu_);
    quit_ = true;
    streamDone_ = true;
    recv_.reset();
    // Frees a sender blocked in Write, which the flags alone would not wake, so that the join
    // below can finish.
    ctx.TryCancel();
    cv_.notify_all();
  }
  sender.join();
  if (!finished) {
    // Cancelled: drain what is left so the call can finish.
    ConnInfo rest;
    while (stream->Read(&rest)) {}
    (void)stream->Finish();
  }
  sync::MutexLock lock(mu_);
  // ctx is a local, so Close must lose its pointer before this returns.
  ctx_ = nullptr;
  return result;
}

}  // namespace ovpolicy::plugrine
