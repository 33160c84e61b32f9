/*
 * Connects to a plugin over gRPC, hands out typed clients by name and takes the connection down
 * again. NewGRPCClient dials directly or over a multiplexer stream, then starts the broker and the
 * stdio relay on that one channel, which the typed clients share. Close, the done signal and the
 * destructor all end the background calls through EndCalls; only the destructor joins the relay
 * thread.
 */
#include "plugrine/grpc_client.h"

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/client_grpc_log.h"
#include "plugrine/dial.h"
#include "plugrine/grpc_broker.h"
#include "plugrine/grpc_broker_creds.h"
#include "plugrine/grpc_broker_status.h"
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
  onDone_.reset();  // waits for a done signal being handled right now
  // The cancelled stdio call lets the relay thread leave Run; otherwise the join below could wait
  // as long as the stream stays open.
  EndCalls();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  if (broker_) broker_->Wait();
  pump_.reset();  // stops and joins the stream's copies
}

// May run more than once, also on the thread that raises the done signal, so joining and waiting
// are left to the destructor.
void GRPCClient::EndCalls() {
  if (broker_) broker_->Close();
  if (stdio_) stdio_->Cancel();
}

std::optional<errors::Error> GRPCClient::Close() {
  if (broker_) broker_->Close();
  {
    ::plugin::Empty req, resp;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kShutdownDeadline);
    // Declared after ctx so that it is destroyed first, waiting for a callback still running on
    // another thread before ctx goes away.
    CancelOnDone cancel(doneCtx_.StopToken(), [&ctx] { ctx.TryCancel(); });
    (void)controller_->Shutdown(&ctx, req, &resp);
  }
  EndCalls();
  // Over a multiplexer stream the connection is ours to end; gRPC's own sockets end with it.
  if (pump_) pump_->Stop();
  return std::nullopt;
}

errors::Result<std::any> GRPCClient::Dispense(std::string_view name) {
  auto it = Plugins.find(std::string(name));
  if (it == Plugins.end()) return errors::Error("unknown plugin type: " + std::string(name));
  // The cast gives null both for a kind without gRPC and for a null entry in the set, so they
  // share one error.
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
  // Only the call's status decides: a reply of NOT_SERVING with status OK gives no error.
  const grpc::Status status = stub->Check(&ctx, req, &resp);
  if (!status.ok()) return GRPCStatusError(status);
  return std::nullopt;
}

errors::Result<std::shared_ptr<ClientProtocol>> NewGRPCClient(const ConnectSettings& s) {
  RouteGRPCLog(s.Logger);
  auto t = GRPCTargetFor(s.Address);
  if (!t.ok()) return t.error();
  std::shared_ptr<GRPCMuxer> mux;
  if (s.Muxer) {
    auto got = s.Muxer();
    if (!got.ok()) return got.error();
    mux = got.value();
  }
  std::shared_ptr<ConnFd> pump;
  errors::Result<std::shared_ptr<grpc::Channel>> conn = errors::Error("no connection");
  if (mux) {
    // The connection is the muxer's first stream, TLS inside it.
    auto stream = mux->Dial();
    if (!stream.ok()) return stream.error();
    auto over = DialGRPCOverConn(stream.value(), s.Config->TLSConfig, s.Config->GRPCDialOptions);
    if (!over.ok()) return over.error();
    conn = over.value().Channel;
    pump = over.value().Pump;
  } else {
    conn = DialGRPCConn(s.Config->TLSConfig, t.value(), s.Config->GRPCDialOptions);
  }
  if (!conn.ok()) return conn.error();
  auto broker = std::make_shared<GRPCBroker>(conn.value(), s.Config->TLSConfig, s.Translator, mux);
  broker->Start();
  auto client = std::make_shared<GRPCClient>(conn.value(), s.Config->Plugins.value_or(PluginSet{}),
                                             s.Done, broker);
  client->pump_ = std::move(pump);
  client->stdio_ = grpcstdio::GrpcStdioClient::New(s.Logger, conn.value());
  // Comes after stdio_ is set, because a done signal already raised runs EndCalls right here and
  // must find the stream to cancel. The callback holds a raw pointer, since a shared one would
  // make the client own itself and never be destroyed.
  client->onDone_.emplace(s.Done.StopToken(),
                          std::function<void()>([c = client.get()] { c->EndCalls(); }));
  client->threads_.emplace_back([c = client.get(), out = s.Config->SyncStdout,
                                 err = s.Config->SyncStderr] { c->stdio_->Run(*out, *err); });
  client->controller_ = ::plugin::GRPCController::NewStub(conn.value());
  return std::static_pointer_cast<ClientProtocol>(client);
}

}  // namespace ovpolicy::plugrine
