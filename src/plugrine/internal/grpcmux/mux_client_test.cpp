// End to end: a launched plugin that multiplexes, reached through the plugin client with the
// muxer registered; gRPC runs over a multiplexer stream, TLS inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include <grpcpp/grpcpp.h>

#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "plugrine/internal/grpcmux/client_muxer.h"
#include "vyrlog/output.h"

namespace ovpolicy::plugrine::internal::grpcmux {
namespace {

using namespace std::chrono_literals;
using HealthStub = grpc::health::v1::Health::Stub;

class HealthKind final : public NetRPCUnsupportedPlugin {
 public:
  errors::Result<std::any> GRPCClient(const trace::Context&, const std::shared_ptr<GRPCBroker>&,
                                      const std::shared_ptr<grpc::Channel>& conn) override {
    return std::any(std::shared_ptr<HealthStub>(grpc::health::v1::Health::NewStub(conn)));
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    return std::nullopt;
  }
};

class MuxClientTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterGRPCMuxer(); }
  void TearDown() override { SetGRPCMuxerFactory(nullptr); }

  // A client of ovtestplugin started with `arg`, asking for multiplexing.
  std::shared_ptr<Client> Launch(const std::string& arg, bool tls = true) {
    log_ = std::make_shared<vyrlog::MemoryOutput>();
    vyrlog::LoggerOptions opts;
    opts.Name = "plugin";
    opts.Level = vyrlog::Level::Trace;
    opts.Output = log_;
    opts.DisableTime = true;
    auto c = PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::New(opts));
    c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
    c->Handshake.MagicCookieValue = "0123456789AB";
    c->Plugins = PluginSet{{"plugin", std::make_shared<HealthKind>()}};
    c->Cmd->args = {arg};
    c->AutoMTLS = tls;
    c->GRPCBrokerMultiplex = true;
    c->SyncStdout = vyrlog::DiscardOutput();
    c->SyncStderr = vyrlog::DiscardOutput();
    return NewClient(c);
  }
  bool Logged(const std::string& part) const { return log_->Text().find(part) != std::string::npos; }

  std::shared_ptr<vyrlog::MemoryOutput> log_;
};

grpc::Status Check(HealthStub& stub, const std::string& service) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  return stub.Check(&ctx, req, &resp);
}

TEST_F(MuxClientTest, CallsTheMultiplexingPluginOverAStreamWithAndWithoutTLS) {
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    auto client = Launch("--multiplex", tls);
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message() << log_->Text();
    // The plugin's only listener speaks the multiplexer: a direct gRPC dial could not call it.
    EXPECT_TRUE(Logged("client muxer connected")) << log_->Text();
    EXPECT_EQ(proto.value()->Ping(), std::nullopt);
    auto typed = proto.value()->Dispense("plugin");
    ASSERT_TRUE(typed.ok()) << typed.error().Message();
    auto stub = std::any_cast<std::shared_ptr<HealthStub>>(typed.value());
    EXPECT_TRUE(Check(*stub, "plugin").ok());
    grpc::Status unknown = Check(*stub, "other");
    EXPECT_EQ(unknown.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(unknown.error_message(), "unknown service");
    client->Kill();
    EXPECT_FALSE(client->ProcessKilled()) << log_->Text();
    // The connection ended with Close: calls now fail instead of hanging.
    EXPECT_FALSE(Check(*stub, "plugin").ok());
  }
}

TEST_F(MuxClientTest, APluginThatDoesNotAnnounceMultiplexingIsRefused) {
  struct Case {
    const char* arg;
    const char* message;
  } cases[] = {
      {"--multiplex=-", "client requested gRPC broker multiplexing but plugin does not support the feature"},
      {"--multiplex=false", "client requested gRPC broker multiplexing but plugin does not support the feature"},
      {"--multiplex=maybe", "error parsing \"maybe\" as a boolean for gRPC broker multiplexing support"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto client = Launch(c.arg);
    auto proto = client->GetClient();
    ASSERT_FALSE(proto.ok());
    EXPECT_NE(proto.error().Message().find(c.message), std::string::npos) << proto.error().Message();
    client->Kill();
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::grpcmux
