#include "plugrine/grpc_client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/callers.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using HealthStub = grpc::health::v1::Health::Stub;

// A gRPC-only kind whose typed client is the health service's stub.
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

// A kind of the older protocol only.
class LegacyKind final : public Plugin {
 public:
  errors::Result<std::any> Client(MuxBroker&, RPCClient&) override { return std::any(1); }
  errors::Result<std::any> Server(MuxBroker&) override { return std::any(2); }
};

// A kind whose client cannot be built.
class FailingKind final : public NetRPCUnsupportedPlugin {
 public:
  errors::Result<std::any> GRPCClient(const trace::Context&, const std::shared_ptr<GRPCBroker>&,
                                      const std::shared_ptr<grpc::Channel>&) override {
    return errors::Error("no client today");
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    return std::nullopt;
  }
};

// A plugin set for ovtestplugin with the scenario `json`, and what the client wrote.
class GRPCClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plugrine-grpc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::shared_ptr<Client> Launch(const std::string& json = "{}") {
    const std::string path = dir_ + "/scenario" + std::to_string(n_++) + ".json";
    std::ofstream(path) << json;
    log_ = std::make_shared<vyrlog::MemoryOutput>();
    vyrlog::LoggerOptions opts;
    opts.Name = "plugin";
    opts.Level = vyrlog::Level::Trace;
    opts.Output = log_;
    opts.DisableTime = true;
    stdout_ = std::make_shared<vyrlog::MemoryOutput>();
    stderr_ = std::make_shared<vyrlog::MemoryOutput>();
    auto c = PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::New(opts));
    c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
    c->Handshake.MagicCookieValue = "0123456789AB";
    c->Plugins = PluginSet{{"plugin", std::make_shared<HealthKind>()},
                           {"legacy", std::make_shared<LegacyKind>()},
                           {"failing", std::make_shared<FailingKind>()}};
    c->Cmd->env = {"OVTESTPLUGIN_SCENARIO=" + path};
    c->SyncStdout = stdout_;
    c->SyncStderr = stderr_;
    return NewClient(c);
  }

  bool Logged(const std::string& line) const {
    for (const std::string& l : log_->Lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::string dir_;
  int n_ = 0;
  std::shared_ptr<vyrlog::MemoryOutput> log_, stdout_, stderr_;
};

// Whether process `pid` still exists (a zombie counts).
bool ProcessExists(const std::string& pid) { return access(("/proc/" + pid).c_str(), F_OK) == 0; }

grpc::Status Check(const std::shared_ptr<HealthStub>& stub) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  grpc::Status s = stub->Check(&ctx, req, &resp);
  if (s.ok() && resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "not serving");
  }
  return s;
}

TEST_F(GRPCClientTest, ConnectsOverTcpAndUnixDispensesAndStopsPolitely) {
  for (const char* network : {"tcp", "unix"}) {
    SCOPED_TRACE(network);
    auto client = Launch(std::string(R"({"network": ")") + network + "\"}");
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    auto again = client->GetClient();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), proto.value());  // one connection per client

    EXPECT_EQ(proto.value()->Ping(), std::nullopt);
    auto typed = proto.value()->Dispense("plugin");
    ASSERT_TRUE(typed.ok()) << typed.error().Message();
    auto* stub = std::any_cast<std::shared_ptr<HealthStub>>(&typed.value());
    ASSERT_NE(stub, nullptr);
    EXPECT_TRUE(Check(*stub).ok());

    const std::string pid = client->ID();
    ASSERT_TRUE(ProcessExists(pid));
    client->Kill();
    EXPECT_FALSE(client->ProcessKilled());
    EXPECT_TRUE(Logged("[DEBUG] plugin: plugin exited")) << log_->Text();
    EXPECT_FALSE(Logged("[WARN]  plugin: plugin failed to exit gracefully"));
    EXPECT_FALSE(ProcessExists(pid));  // ended and reaped: no zombie
    EXPECT_EQ(client->ID(), "");
    // The connection stays recorded; its process has gone.
    auto after = client->GetClient();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), proto.value());
    EXPECT_FALSE(Check(*stub).ok());
  }
}

TEST_F(GRPCClientTest, DispenseRefusals) {
  auto client = Launch();
  auto proto = client->GetClient();
  ASSERT_TRUE(proto.ok()) << proto.error().Message();
  struct Row {
    const char* name;
    const char* error;
  };
  const Row rows[] = {
      {"provider", "unknown plugin type: provider"},
      {"legacy", "plugin \"legacy\" doesn't support gRPC"},
      {"failing", "no client today"},
  };
  for (const Row& r : rows) {
    auto got = proto.value()->Dispense(r.name);
    ASSERT_FALSE(got.ok()) << r.name;
    EXPECT_EQ(got.error().Message(), r.error);
  }
  HealthKind kind;
  MuxBroker* noBroker = nullptr;
  RPCClient* noClient = nullptr;
  for (auto got : {kind.Client(*noBroker, *noClient), kind.Server(*noBroker)}) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "net/rpc plugin protocol not supported");
  }
  client->Kill();
}

TEST_F(GRPCClientTest, KillTimings) {
  struct Row {
    const char* scenario;
    std::optional<bool> killed;  // none: either (the exit shows only once the pipes gave up)
    Clock::duration atLeast, atMost;
  };
  const Row rows[] = {
      {R"({"shutdown": "exit"})", false, 0s, 1500ms},
      {R"({"shutdown": "ignore"})", true, 2000ms, 2600ms},
      {R"({"shutdown": "hang"})", true, 2000ms, 4500ms},
      {R"({"grandchild_ms": 8000})", std::nullopt, 0s, 4500ms},
      {R"({"without": ["controller"]})", true, 2000ms, 2600ms},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scenario);
    auto client = Launch(r.scenario);
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    auto ping = proto.value()->Ping();
    ASSERT_EQ(ping, std::nullopt) << ping->Message();
    const std::string pid = client->ID();
    const auto start = Clock::now();
    client->Kill();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, r.atLeast);
    EXPECT_LE(took, r.atMost);
    if (r.killed) {
      EXPECT_EQ(client->ProcessKilled(), *r.killed);
      EXPECT_EQ(Logged("[WARN]  plugin: plugin failed to exit gracefully"), *r.killed) << log_->Text();
    }
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_TRUE(client->Exited());
  }
}

TEST_F(GRPCClientTest, KillTwiceAndKillOfAnUnconnectedClient) {
  auto client = Launch();
  ASSERT_TRUE(client->Start().ok());
  // Never connected: Kill connects first and asks politely, so the plugin is not killed.
  client->Kill();
  EXPECT_FALSE(client->ProcessKilled());
  EXPECT_TRUE(Logged("[DEBUG] plugin: plugin exited")) << log_->Text();
  const auto start = Clock::now();
  client->Kill();  // no runner any more: returns at once
  EXPECT_LT(Clock::now() - start, 100ms);
}

TEST_F(GRPCClientTest, KillAfterAFailedStart) {
  auto client = Launch(R"({"cookie_value": "other"})");
  auto proto = client->GetClient();
  ASSERT_FALSE(proto.ok());
  EXPECT_NE(proto.error().Message().find("Unrecognized remote plugin message"), std::string::npos);
  const std::string pid = client->ID();
  client->Kill();
  EXPECT_TRUE(client->ProcessKilled());
  EXPECT_TRUE(Logged("[WARN]  plugin: plugin failed to exit gracefully")) << log_->Text();
  EXPECT_FALSE(ProcessExists(pid));
  EXPECT_TRUE(client->Exited());
}

TEST_F(GRPCClientTest, TlsPeers) {
  struct Row {
    const char* scenario;
    grpc::StatusCode code;
  };
  const Row rows[] = {
      {R"({"tls": "announced"})", grpc::StatusCode::OK},
      {R"({"tls": "other"})", grpc::StatusCode::UNAVAILABLE},
      {R"({"tls": "example"})", grpc::StatusCode::UNAVAILABLE},
      {R"({"send_cert": false})", grpc::StatusCode::UNAVAILABLE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scenario);
    auto client = Launch(r.scenario);
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();  // the failure shows at the first call
    auto typed = proto.value()->Dispense("plugin");
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(Check(std::any_cast<std::shared_ptr<HealthStub>>(typed.value())).error_code(), r.code);
    client->Kill();
  }
}

TEST_F(GRPCClientTest, StdioChannelsThroughTheConnection) {
  auto client = Launch(R"({"stdio_open": true,
                           "stdio": [{"channel": 1, "data": "out"}, {"channel": 2, "data": "err"},
                                     {"channel": 7, "data": "odd"}, {"channel": 1, "data": "!"}]})");
  auto proto = client->GetClient();
  ASSERT_TRUE(proto.ok()) << proto.error().Message();
  const auto until = Clock::now() + 10s;
  while (stdout_->Text() != "out!" && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(stdout_->Text(), "out!");
  EXPECT_EQ(stderr_->Text(), "err");
  EXPECT_TRUE(Logged("[WARN]  plugin.stdio: unknown channel, dropping: channel=7")) << log_->Text();
  client->Kill();
  EXPECT_FALSE(client->ProcessKilled());
}

TEST_F(GRPCClientTest, NoStdioServiceGivesTheTwoWarnings) {
  auto client = Launch(R"({"without": ["stdio"]})");
  auto proto = client->GetClient();
  ASSERT_TRUE(proto.ok()) << proto.error().Message();
  ASSERT_EQ(proto.value()->Ping(), std::nullopt);
  const auto until = Clock::now() + 10s;
  while (!Logged("[WARN]  plugin.stdio: stdio service unavailable, run will do nothing") &&
         Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  client->Kill();
  client.reset();  // joins the relay
  const std::vector<std::string> lines = log_->Lines();
  std::vector<std::string> stdio;
  for (const std::string& l : lines) {
    if (l.find("plugin.stdio") != std::string::npos) stdio.push_back(l);
  }
  const std::vector<std::string> want{
      "[WARN]  plugin.stdio: stdio service not available, stdout/stderr syncing unavailable",
      "[WARN]  plugin.stdio: stdio service unavailable, run will do nothing",
  };
  EXPECT_EQ(stdio, want);
}

}  // namespace
}  // namespace ovpolicy::plugrine
