/*
 * Copies one server-streaming gRPC call into two outputs. New prepares the logger and stub; Run
 * opens the call on its caller's thread, blocks in one read after another and routes each message
 * by its channel. When a read fails, the final status either marks the service as missing or goes
 * to Stop, which picks the log level. Cancel reaches Run through the shared client context, and
 * such a context serves a single call, so Run may be called once per client.
 */
#include "plugrine/grpcstdio/stdio_client.h"

#include <google/protobuf/empty.pb.h>

#include "grpcstatus/status_text.h"
#include "plugrine/internal/plugin/channel.h"

namespace ovpolicy::plugrine::grpcstdio {
namespace {

// The end of the stream as the relay's log lines give it: "EOF" for a clean end.
std::string StatusText(const grpc::Status& s) { return s.ok() ? "EOF" : grpcstatus::Text(s); }

}  // namespace

std::unique_ptr<GrpcStdioClient> GrpcStdioClient::New(vyrlog::LoggerPtr logger,
                                                      std::shared_ptr<grpc::Channel> channel) {
  std::unique_ptr<GrpcStdioClient> c(new GrpcStdioClient(std::move(logger)));
  c->log_ = c->log_->Named("stdio");
  c->stub_ = ::plugin::GRPCStdio::NewStub(channel);
  return c;
}

// Works without a call too: the context remembers the cancel and applies it when the call is made.
void GrpcStdioClient::Cancel() { ctx_.TryCancel(); }

void GrpcStdioClient::Stop(const grpc::Status& status) {
  const auto code = status.error_code();
  // A plugin that went away or a cancelled call is an ordinary end, logged at debug level. Only an
  // OK status prints as "EOF"; the others keep their status text.
  if (status.ok() || code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::CANCELLED ||
      code == grpc::StatusCode::UNIMPLEMENTED) {
    log_->Debug("received EOF, stopping recv loop", {"err", StatusText(status)});
  } else {
    log_->Error("error receiving data", {"err", StatusText(status)});
  }
}

void GrpcStdioClient::Run(vyrlog::Output& out, vyrlog::Output& err) {
  reader_ = stub_->StreamStdio(&ctx_, google::protobuf::Empty());
  bool first = true;
  while (true) {
    ::plugin::StdioData msg;
    // The first wait is traced only after its read returns, so a missing service logs its two
    // warnings and nothing before them.
    if (!first) log_->Trace("waiting for stdio data");
    if (!reader_->Read(&msg)) {
      grpc::Status status = reader_->Finish();
      const auto code = status.error_code();
      // After the first message these codes no longer mean a missing service, and Stop logs them
      // as a normal end.
      if (first &&
          (code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::UNIMPLEMENTED)) {
        missing_ = true;
        log_->Warn("stdio service not available, stdout/stderr syncing unavailable");
        log_->Warn("stdio service unavailable, run will do nothing");
        return;
      }
      if (first) log_->Trace("waiting for stdio data");
      Stop(status);
      return;
    }
    if (first) log_->Trace("waiting for stdio data");
    first = false;
    vyrlog::Output* w = nullptr;
    switch (msg.channel()) {
      case ::plugin::StdioData::STDOUT: w = &out; break;
      case ::plugin::StdioData::STDERR: w = &err; break;
      default:
        log_->Warn("unknown channel, dropping", {"channel", static_cast<int>(msg.channel())});
        // Continues the read loop, not the switch; the message's data is left uncopied.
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
