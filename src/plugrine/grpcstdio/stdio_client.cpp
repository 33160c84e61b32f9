#include "plugrine/grpcstdio/stdio_client.h"

#include <google/protobuf/empty.pb.h>

#include "plugrine/internal/plugin/channel.h"

namespace ovpolicy::plugrine::grpcstdio {
namespace {

std::string StatusText(const grpc::Status& s) {
  if (s.ok()) return "EOF";
  return "rpc error: code = " + std::to_string(static_cast<int>(s.error_code())) +
         " desc = " + s.error_message();
}

}  // namespace

errors::Result<std::unique_ptr<grpcStdioClient>> grpcStdioClient::New(
    vyrlog::LoggerPtr logger, std::shared_ptr<grpc::Channel> channel) {
  std::unique_ptr<grpcStdioClient> c(new grpcStdioClient(std::move(logger)));
  c->log_ = c->log_->Named("stdio");
  c->stub_ = ::plugin::GRPCStdio::NewStub(channel);
  c->reader_ = c->stub_->StreamStdio(&c->ctx_, google::protobuf::Empty());
  // The call's outcome shows at its first message: keep that message for Run.
  ::plugin::StdioData msg;
  if (c->reader_->Read(&msg)) {
    c->first_ = std::move(msg);
    return c;
  }
  grpc::Status status = c->reader_->Finish();
  const auto code = status.error_code();
  if (code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::UNIMPLEMENTED) {
    c->log_->Warn("stdio service not available, stdout/stderr syncing unavailable");
    c->reader_.reset();
    return c;
  }
  if (!status.ok() && code != grpc::StatusCode::CANCELLED) {
    return errors::Error(StatusText(status));
  }
  c->ended_ = true;
  c->endStatus_ = status;
  return c;
}

void grpcStdioClient::Cancel() { ctx_.TryCancel(); }

void grpcStdioClient::Stop(const grpc::Status& status) {
  const auto code = status.error_code();
  if (status.ok() || code == grpc::StatusCode::UNAVAILABLE ||
      code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::UNIMPLEMENTED) {
    log_->Debug("received EOF, stopping recv loop", {"err", StatusText(status)});
  } else {
    log_->Error("error receiving data", {"err", StatusText(status)});
  }
}

void grpcStdioClient::Run(Writer& out, Writer& err) {
  if (!reader_) {
    log_->Warn("stdio service unavailable, run will do nothing");
    return;
  }
  while (true) {
    log_->Trace("waiting for stdio data");
    ::plugin::StdioData msg;
    if (first_) {
      msg = std::move(*first_);
      first_.reset();
    } else if (ended_ || !reader_->Read(&msg)) {
      Stop(ended_ ? endStatus_ : reader_->Finish());
      return;
    }
    Writer* w = nullptr;
    switch (msg.channel()) {
      case ::plugin::StdioData::STDOUT: w = &out; break;
      case ::plugin::StdioData::STDERR: w = &err; break;
      default:
        log_->Warn("unknown channel, dropping", {"channel", static_cast<int>(msg.channel())});
        continue;
    }
    if (log_->IsTrace()) {
      log_->Trace("received data", {"channel", plugin::ChannelName(msg.channel()), "len",
                                    static_cast<std::int64_t>(msg.data().size())});
    }
    if (auto e = w->Write(msg.data())) log_->Error("failed to copy all bytes", {"err", *e});
  }
}

}  // namespace ovpolicy::plugrine::grpcstdio
