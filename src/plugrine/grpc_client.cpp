#include "plugrine/grpc_client.h"

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/dial.h"
#include "unicode/quote.h"

namespace ovpolicy::plugrine {
namespace {

// Cancels a call when the done signal is raised, for as long as it lives.
using CancelOnDone = std::stop_callback<std::function<void()>>;

}  // namespace

GRPCClient::GRPCClient(std::shared_ptr<grpc::Channel> conn, PluginSet plugins, trace::Context done,
                       std::shared_ptr<GRPCBroker> broker)
    : Conn(std::move(conn)),
      Plugins(std::move(plugins)),
      doneCtx_(std::move(done)),
      broker_(std::move(broker)) {}

GRPCClient::~GRPCClient() {
  EndCalls();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  onDone_.reset();
}

void GRPCClient::EndCalls() {
  if (stdio_) stdio_->Cancel();
}

std::optional<errors::Error> GRPCClient::Close() {
  {
    ::plugin::Empty req, resp;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kShutdownDeadline);
    CancelOnDone cancel(doneCtx_.StopToken(), [&ctx] { ctx.TryCancel(); });
    (void)controller_->Shutdown(&ctx, req, &resp);
  }
  EndCalls();
  return std::nullopt;
}

errors::Result<std::any> GRPCClient::Dispense(std::string_view name) {
  auto it = Plugins.find(std::string(name));
  if (it == Plugins.end()) return errors::Error("unknown plugin type: " + std::string(name));
  auto* kind = dynamic_cast<GRPCPlugin*>(it->second.get());
  if (kind == nullptr) {
    return errors::Error("plugin " + unicode::Quote(name) + " doesn't support gRPC");
  }
  return kind->GRPCClient(doneCtx_, broker_, Conn);
}

std::optional<errors::Error> GRPCClient::Ping() {
  auto stub = grpc::health::v1::Health::NewStub(Conn);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext ctx;
  CancelOnDone cancel(doneCtx_.StopToken(), [&ctx] { ctx.TryCancel(); });
  const grpc::Status status = stub->Check(&ctx, req, &resp);
  if (!status.ok()) return errors::Error(StatusText(status));
  return std::nullopt;
}

errors::Result<std::shared_ptr<ClientProtocol>> newGRPCClient(const ConnectSettings& s) {
  std::string target;
  if (s.muxer) {
    auto mux = s.muxer();
    if (!mux.ok()) return mux.error();
    if (mux.value()) {
      return errors::Error("gRPC broker multiplexing needs a multiplexed dialler, which this "
                           "build lacks");
    }
  }
  auto t = DialTarget(s.address);
  if (!t.ok()) return t.error();
  auto conn = dialGRPCConn(s.config->TLSConfig, t.value(), s.config->GRPCDialOptions);
  if (!conn.ok()) return conn.error();
  auto client = std::make_shared<GRPCClient>(conn.value(), s.config->Plugins.value_or(PluginSet{}),
                                             s.done, nullptr);
  client->stdio_ = grpcstdio::grpcStdioClient::New(s.logger, conn.value());
  client->onDone_.emplace(s.done.StopToken(),
                          std::function<void()>([c = client.get()] { c->EndCalls(); }));
  client->threads_.emplace_back([c = client.get(), out = s.config->SyncStdout,
                                 err = s.config->SyncStderr] { c->stdio_->Run(*out, *err); });
  client->controller_ = ::plugin::GRPCController::NewStub(conn.value());
  return std::static_pointer_cast<ClientProtocol>(client);
}

}  // namespace ovpolicy::plugrine
