// The broker a plugin client hands its plugin kinds, against ovtestplugin's scripted broker over
// the connection's automatic mutual TLS.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/brokertest/eventually.h"
#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "plugrine/grpc_broker.h"
#include "plugrine/grpc_client.h"
#include "testsupport/temp_dir.h"
#include "vyrlog/logger.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;

// A kind whose typed client is the broker it was handed.
class BrokerKind final : public NetRPCUnsupportedPlugin {
 public:
  errors::Result<std::any> GRPCClient(const trace::Context&,
                                      const std::shared_ptr<GRPCBroker>& broker,
                                      const std::shared_ptr<grpc::Channel>&) override {
    return std::any(broker);
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    return std::nullopt;
  }
};

TEST(GRPCBrokerClient, DialsWhatThePluginAnnouncesOverTheConnectionsTLS) {
  const testsupport::TempDir tmp("plugrine-broker-");
  const std::string dir = tmp.Path();
  std::ofstream(dir + "/broker.txt") << "{service_id: 7 network: \"tcp\" address: \"@SELF@\"}\n";
  auto log = std::make_shared<vyrlog::MemoryOutput>();
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  opts.Level = vyrlog::Level::Debug;
  opts.Output = log;
  opts.DisableTime = true;
  auto c = PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::New(opts));
  c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
  c->Handshake.MagicCookieValue = "0123456789AB";
  c->Plugins = PluginSet{{"broker", std::make_shared<BrokerKind>()}};
  c->Cmd->Env = {"OVTESTPLUGIN_BROKER=" + dir + "/broker.txt"};
  ASSERT_TRUE(c->AutoMTLS);
  auto client = NewClient(c);
  {
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    auto typed = proto.value()->Dispense("broker");
    ASSERT_TRUE(typed.ok());
    auto broker = std::any_cast<std::shared_ptr<GRPCBroker>>(typed.value());
    // The announced address is the plugin's own server: its certificate is the one the
    // connection trusts, and it wants the host's.
    auto ch = broker->Dial(7);
    ASSERT_TRUE(ch.ok()) << ch.error().Message();
    grpc::health::v1::HealthCheckRequest req;
    req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse resp;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    grpc::Status s = grpc::health::v1::Health::NewStub(ch.value())->Check(&ctx, req, &resp);
    EXPECT_TRUE(s.ok()) << s.error_message();

    auto l = broker->Accept(broker->NextId());
    ASSERT_TRUE(l.ok()) << l.error().Message();
    const std::string want = "broker received {service_id: 1 network: \"tcp\" address: \"" +
                             l.value()->Addr().Address + "\"}";
    EXPECT_TRUE(brokertest::Eventually([&] { return log->Text().find(want) != std::string::npos; }))
        << log->Text();
  }
  client->Kill();
  EXPECT_FALSE(client->ProcessKilled());  // the broker's close did not hold up the shutdown
}

}  // namespace
}  // namespace ovpolicy::plugrine
