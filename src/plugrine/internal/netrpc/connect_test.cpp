// A launched plugin on the legacy protocol, through the plugin client's own connect path.
#include "plugrine/internal/netrpc/connect.h"

#include <gtest/gtest.h>

#include <thread>

#include "plugrine/client_plugin.h"
#include "plugrine/internal/netrpc/rpc.h"
#include "vyrlog/output.h"

namespace ovpolicy::plugrine::internal::netrpc {
namespace {

using namespace std::chrono_literals;

// Dispensing this kind yields the RPC client itself, shared through shared_from_this, so a test
// can call the plugin's methods by name. Server has nothing to offer and returns an empty value.
class CallClientKind final : public Plugin {
 public:
  errors::Result<std::any> Client(MuxBroker&, RPCClient& rpc) override {
    return std::any(rpc.shared_from_this());
  }
  errors::Result<std::any> Server(MuxBroker&) override { return std::any(); }
};

// Makes a new client per call, with netrpc as the only allowed protocol and the plugin's standard
// output kept in `out`. Callers end the launched process with Kill.
std::shared_ptr<plugrine::Client> LaunchTestPlugin(std::shared_ptr<vyrlog::MemoryOutput> out,
                                                   bool tls = false) {
  auto c = std::make_shared<ClientConfig>();
  c->Handshake.ProtocolVersion = 1;
  c->Handshake.MagicCookieKey = "NETRPC_TESTPLUGIN_COOKIE";
  c->Handshake.MagicCookieValue = "legacy-protocol-test";
  c->Plugins = PluginSet{{"echo", std::make_shared<CallClientKind>()}};
  c->Cmd = cmdrunner::Command{NETRPC_TESTPLUGIN, {}, {}};
  c->AllowedProtocols.emplace().emplace_back(kProtocolNetRPC);
  c->SyncStdout = out;
  c->AutoMTLS = tls;
  return NewClient(c);
}

TEST(NetRPCEndToEnd, UnregisteredProtocolIsRefused) {
  // Clears the shared factory first, so the result does not depend on a test that registered one
  // earlier.
  SetProtocolClientFactory(kProtocolNetRPC, nullptr);
  auto client = LaunchTestPlugin(std::make_shared<vyrlog::MemoryOutput>());
  auto proto = client->GetClient();
  ASSERT_FALSE(proto.ok());
  EXPECT_EQ(proto.error().Message(), "unknown server protocol: netrpc");
  client->Kill();
}

TEST(NetRPCEndToEnd, DispensesPingsRelaysAndStopsPolitely) {
  RegisterNetRPC();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "mutual TLS" : "plain");
    auto out = std::make_shared<vyrlog::MemoryOutput>();
    auto client = LaunchTestPlugin(out, tls);
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    EXPECT_EQ(proto.value()->Ping(), std::nullopt);
    auto echo = proto.value()->Dispense("echo");
    ASSERT_TRUE(echo.ok()) << echo.error().Message();
    // any_cast must name the exact stored type, here the shared pointer that
    // CallClientKind::Client put in, or it throws.
    auto rpc = std::any_cast<std::shared_ptr<RPCClient>>(echo.value());
    auto reply = rpc->Call("Plugin.Echo", Value{std::string("over a brokered stream")});
    ASSERT_TRUE(reply.ok()) << reply.error().Message();
    EXPECT_EQ(reply.value(), Value{std::string("over a brokered stream")});
    // The output is copied independently of the call, so it may lag behind the reply: the loop
    // checks every 5 ms and gives up after 20 s, leaving the comparison below to fail.
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         out->Text().empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(out->Text(), "plugin stdout\n");
    client->Kill();
    EXPECT_TRUE(client->Exited());
    EXPECT_FALSE(client->ProcessKilled());  // Quit and the closed connection ended it
  }
  // Leaves the protocol unregistered again, as the factory setting outlives this test.
  SetProtocolClientFactory(kProtocolNetRPC, nullptr);
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::netrpc
