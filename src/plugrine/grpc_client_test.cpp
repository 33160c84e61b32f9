#include "plugrine/grpc_client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/callers.h"
#include "plugrine/grpc_broker.h"
#include "plugrine/internal/netrpc/rpc.h"
#include "plugrine/mux_broker.h"
#include "skeinet/conn.h"
#include "skeinet/session.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using HealthStub = grpc::health::v1::Health::Stub;

// Under the thread sanitizer every process runs many times slower: the timings and the polite
// ends within the grace period are not checked there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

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

// A connection that has ended: reads find the end of the stream, writes go nowhere.
class EndedConn final : public NetConn {
 public:
  errors::Result<std::size_t> Read(char*, std::size_t) override { return std::size_t{0}; }
  std::optional<errors::Error> Write(std::string_view) override { return std::nullopt; }
  void Close() override {}
};

// Clients whose log lines and stdio data are kept in memory.
class CapturingTest : public ::testing::Test {
 protected:
  // The policy plugin settings for `path`, logging at `level` into log_, stdio into stdout_ and
  // stderr_.
  std::shared_ptr<ClientConfig> CapturedConfig(const std::string& path, vyrlog::Level level) {
    log_ = std::make_shared<vyrlog::MemoryOutput>();
    vyrlog::LoggerOptions opts;
    opts.Name = "plugin";
    opts.Level = level;
    opts.Output = log_;
    opts.DisableTime = true;
    stdout_ = std::make_shared<vyrlog::MemoryOutput>();
    stderr_ = std::make_shared<vyrlog::MemoryOutput>();
    auto c = PolicyPluginConfig(path, vyrlog::DiscardOutput(), vyrlog::New(opts));
    c->SyncStdout = stdout_;
    c->SyncStderr = stderr_;
    return c;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : log_->Lines()) {
      if (l == line) return true;
    }
    return false;
  }

  // Checks that Kill ended the plugin politely: it exited within the grace period.
  void ExpectPoliteEnd(Client& client) {
    if (kSanitized) return;
    EXPECT_FALSE(client.ProcessKilled()) << log_->Text();
    EXPECT_TRUE(Logged("[DEBUG] plugin: plugin exited")) << log_->Text();
    EXPECT_FALSE(Logged("[WARN]  plugin: plugin failed to exit gracefully"));
  }

  std::shared_ptr<vyrlog::MemoryOutput> log_, stdout_, stderr_;
};

// A plugin set for ovtestplugin with the scenario `json`.
class GRPCClientTest : public CapturingTest {
 protected:
  std::shared_ptr<Client> Launch(const std::string& json = "{}") {
    const std::string path = dir_ + "/scenario" + std::to_string(n_++) + ".json";
    std::ofstream(path) << json;
    auto c = CapturedConfig(OVTESTPLUGIN, vyrlog::Level::Trace);
    c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
    c->Handshake.MagicCookieValue = "0123456789AB";
    c->Plugins = PluginSet{{"plugin", std::make_shared<HealthKind>()},
                           {"legacy", std::make_shared<LegacyKind>()},
                           {"broker", std::make_shared<BrokerKind>()},
                           {"failing", std::make_shared<FailingKind>()}};
    c->Cmd->Env = {"OVTESTPLUGIN_SCENARIO=" + path};
    return NewClient(c);
  }

  testsupport::TempDir tmp_{"plugrine-grpc-"};
  const std::string dir_ = tmp_.Path();
  int n_ = 0;
};

// Whether process `pid` still exists (a zombie counts).
bool ProcessExists(const std::string& pid) { return access(("/proc/" + pid).c_str(), F_OK) == 0; }

// The health of the plugin service over `stub` ("not serving" as INTERNAL). `waitForReady`: a
// first connection attempt that fails for a moment (seen once with eight plugins starting at a
// load of 35) is retried until the deadline instead of failing the call.
grpc::Status Check(const std::shared_ptr<HealthStub>& stub, bool waitForReady = false) {
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext ctx;
  ctx.set_wait_for_ready(waitForReady);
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

    // Every kind gets the connection's one broker.
    auto b1 = proto.value()->Dispense("broker"), b2 = proto.value()->Dispense("broker");
    ASSERT_TRUE(b1.ok() && b2.ok());
    auto broker = std::any_cast<std::shared_ptr<GRPCBroker>>(b1.value());
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(broker, std::any_cast<std::shared_ptr<GRPCBroker>>(b2.value()));
    EXPECT_EQ(broker->NextId(), 1u);

    const std::string pid = client->ID();
    ASSERT_TRUE(ProcessExists(pid));
    client->Kill();
    ExpectPoliteEnd(*client);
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
  // The older protocol's operations of a gRPC-only kind refuse, handed a real broker (over a
  // session on a socket pair) and a real call client (over a connection that has ended).
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto config = skeinet::DefaultConfig();
  config->EnableKeepAlive = false;
  auto host = skeinet::Session::Client(std::make_unique<skeinet::FdConn>(fds[0]), config);
  ASSERT_TRUE(host.ok());
  auto peer =
      skeinet::Session::NewSession(config, std::make_unique<skeinet::FdConn>(fds[1]), false);
  {
    MuxBroker broker(host.value());
    RPCClient rpc(std::make_shared<EndedConn>());
    HealthKind kind;
    for (auto got : {kind.Client(broker, rpc), kind.Server(broker)}) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "net/rpc plugin protocol not supported");
    }
  }
  host.value()->Close();
  peer->Close();
  client->Kill();
}

TEST_F(GRPCClientTest, KillTimings) {
  struct Row {
    const char* scenario;
    std::optional<bool> killed;  // none: either (the exit shows only once the pipes gave up)
    Clock::duration atLeast, atMost;
  };
  // The upper bounds stay below the next longer way (another grace of 2 s, the grandchild's
  // 8 s) with room for a loaded machine; the log and the kill tell the ways apart as well.
  const Row rows[] = {
      {R"({"shutdown": "exit"})", false, 0s, 1900ms},
      {R"({"shutdown": "ignore"})", true, 2000ms, 3900ms},
      {R"({"shutdown": "hang"})", true, 2000ms, 6000ms},
      {R"({"grandchild_ms": 8000})", std::nullopt, 0s, 7500ms},
      {R"({"without": ["controller"]})", true, 2000ms, 3900ms},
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
    if (!kSanitized) {
      EXPECT_LE(took, r.atMost);
    }
    if (r.killed && (*r.killed || !kSanitized)) {
      EXPECT_EQ(client->ProcessKilled(), *r.killed);
      EXPECT_EQ(Logged("[WARN]  plugin: plugin failed to exit gracefully"), *r.killed)
          << log_->Text();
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
  ExpectPoliteEnd(*client);
  const auto start = Clock::now();
  client->Kill();  // no runner any more: returns at once, with no grace of 2 s
  EXPECT_LT(Clock::now() - start, 1900ms);
}

TEST_F(GRPCClientTest, KillReturnsWithStandardErrorReadToItsEnd) {
  for (const char* mode : {"exit", "ignore"}) {
    SCOPED_TRACE(mode);
    auto buffer = std::make_shared<vyrlog::MemoryOutput>();
    auto client = Launch(
        std::string(R"({"after": [{"stderr": "one\n"}, {"sleep": 50}, {"stderr": "two\n"}],)") +
        R"("shutdown": ")" + mode + R"("})");
    client->Config()->Stderr = buffer;
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    client->Kill();
    // Whether it ended by itself or was killed, what it wrote has been relayed when Kill returns.
    EXPECT_EQ(buffer->Text(), "one\ntwo\n");
    if (std::string(mode) == "ignore") {
      EXPECT_TRUE(client->ProcessKilled());
    } else {
      ExpectPoliteEnd(*client);
    }
  }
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

TEST_F(GRPCClientTest, AMuxerThatCannotBeMadeFailsTheFirstConnectOnly) {
  int made = 0;
  SetGRPCMuxerFactory(
      [&](const vyrlog::LoggerPtr&,
          const runner::NetAddr& addr) -> errors::Result<std::shared_ptr<GRPCMuxer>> {
        ++made;
        EXPECT_EQ(addr.Network, "tcp");
        return errors::Error("no session today");
      });
  auto client = Launch(R"({"multiplex": true})");
  client->Config()->GRPCBrokerMultiplex = true;
  auto first = client->GetClient();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "no session today");
  // Later connects find no muxer and dial the plugin directly.
  auto second = client->GetClient();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second.value()->Ping(), std::nullopt);
  EXPECT_EQ(made, 1);
  SetGRPCMuxerFactory(nullptr);
  client->Kill();
  ExpectPoliteEnd(*client);
}

TEST_F(GRPCClientTest, WithoutAMuxerFactoryNoClientMultiplexes) {
  auto client = Launch(R"({"multiplex": true})");
  client->Config()->GRPCBrokerMultiplex = true;
  auto proto = client->GetClient();
  ASSERT_TRUE(proto.ok()) << proto.error().Message();
  EXPECT_EQ(proto.value()->Ping(), std::nullopt);
  auto b = proto.value()->Dispense("broker");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(std::any_cast<std::shared_ptr<GRPCBroker>>(b.value())->Multiplexed());
  client->Kill();
}

TEST_F(GRPCClientTest, TlsPeers) {
  struct Row {
    const char* scenario;
    grpc::StatusCode code;
    bool handshakeLog;  // gRPC logs the failed certificate check
  };
  const Row rows[] = {
      {R"({"tls": "announced"})", grpc::StatusCode::OK, false},
      {R"({"tls": "other"})", grpc::StatusCode::UNAVAILABLE, true},
      {R"({"tls": "example"})", grpc::StatusCode::UNAVAILABLE, false},
      {R"({"send_cert": false})", grpc::StatusCode::UNAVAILABLE, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scenario);
    auto client = Launch(r.scenario);
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();  // the failure shows at the first call
    auto typed = proto.value()->Dispense("plugin");
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(Check(std::any_cast<std::shared_ptr<HealthStub>>(typed.value())).error_code(),
              r.code);
    client->Kill();
    if (r.handshakeLog) {
      // gRPC's own complaint went to the client's logger, not to standard error.
      bool handshakeLogged = false;
      for (const std::string& l : log_->Lines()) {
        handshakeLogged |= l.rfind("[DEBUG] plugin: ", 0) == 0 &&
                           l.find("Handshake failed") != std::string::npos &&
                           l.find(" file=") != std::string::npos;
      }
      EXPECT_TRUE(handshakeLogged) << log_->Text();
    }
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
  ExpectPoliteEnd(*client);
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

namespace ovpolicy::plugrine {
namespace {

// The pipes among the open descriptors of process `pid` (standard input left out), by fd.
std::map<int, std::string> Pipes(const std::string& pid) {
  std::map<int, std::string> out;
  const std::string dir = "/proc/" + pid + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256] = {};
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    const int fd = std::atoi(e->d_name);
    if (n > 0 && fd != 0 && std::string_view(target, n).rfind("pipe:", 0) == 0) {
      out[fd] = std::string(target, n);
    }
  }
  closedir(d);
  return out;
}

TEST(EightClients, StartedCalledAndKilledAtOnce) {
  constexpr int kClients = 8;
  std::vector<std::shared_ptr<Client>> clients(kClients);
  std::vector<std::string> pids(kClients), errors(kClients);
  auto run = [&](const std::function<void(int)>& step) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) threads.emplace_back(step, i);
    for (auto& t : threads) t.join();
  };
  run([&](int i) {
    auto c = PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::NullLogger());
    c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
    c->Handshake.MagicCookieValue = "0123456789AB";
    c->Plugins = PluginSet{{"plugin", std::make_shared<HealthKind>()}};
    clients[i] = NewClient(c);
    auto proto = clients[i]->GetClient();
    if (!proto.ok()) {
      errors[i] = proto.error().Message();
      return;
    }
    auto typed = proto.value()->Dispense("plugin");
    grpc::Status s = Check(std::any_cast<std::shared_ptr<HealthStub>>(typed.value()), true);
    if (!s.ok()) errors[i] = s.error_message();
    pids[i] = clients[i]->ID();
  });
  for (int i = 0; i < kClients; ++i) ASSERT_EQ(errors[i], "") << i;

  // Each child holds exactly its own two pipes, on fds 1 and 2, and no sibling's.
  std::map<std::string, int> owner;
  for (int i = 0; i < kClients; ++i) {
    const auto pipes = Pipes(pids[i]);
    ASSERT_EQ(pipes.size(), 2u) << "child " << i;
    EXPECT_TRUE(pipes.contains(1) && pipes.contains(2)) << "child " << i;
    for (const auto& [fd, pipe] : pipes) {
      auto [it, fresh] = owner.emplace(pipe, i);
      EXPECT_TRUE(fresh) << pipe << " is held by children " << it->second << " and " << i;
    }
  }

  run([&](int i) { clients[i]->Kill(); });
  for (int i = 0; i < kClients; ++i) {
    if (!kSanitized) {
      EXPECT_FALSE(clients[i]->ProcessKilled()) << i;
    }
    EXPECT_FALSE(ProcessExists(pids[i])) << "child " << i << " is left (or a zombie)";
  }
  run([&](int i) { clients[i].reset(); });
}

}  // namespace
}  // namespace ovpolicy::plugrine

namespace ovpolicy::plugrine {
namespace {

// The Node peer as a policy plugin; skipped only outside CI when its modules are not installed.
class NodePeerTest : public CapturingTest {
 protected:
  void SetUp() override {
    const std::string modules =
        std::string(NODE_PEER).substr(0, std::string(NODE_PEER).rfind('/')) + "/node_modules";
    if (access(modules.c_str(), F_OK) != 0) {
      if (std::getenv("CI") != nullptr) FAIL() << "no " << modules << ": run scripts/setup";
      GTEST_SKIP() << "no " << modules << ": run scripts/setup";
    }
  }
  std::shared_ptr<Client> Launch(std::vector<std::string> env) {
    auto c = CapturedConfig(NODE_PEER, vyrlog::Level::Debug);
    c->Plugins = PluginSet{{"plugin", std::make_shared<HealthKind>()}};
    c->Cmd->Env = std::move(env);
    return NewClient(c);
  }
};

TEST_F(NodePeerTest, ConnectsOverTcpAndUnixRelaysStdioAndStopsPolitely) {
  for (const char* network : {"tcp", "unix"}) {
    SCOPED_TRACE(network);
    auto client =
        Launch({std::string("OVPEER_NETWORK=") + network,
                R"(OVPEER_STDIO=[{"channel": 1, "data": "out"}, {"channel": 2, "data": "err"},)"
                R"( {"channel": 7, "data": "odd"}, {"channel": 1, "data": "!"}])"});
    auto proto = client->GetClient();
    ASSERT_TRUE(proto.ok()) << proto.error().Message();
    auto ping = proto.value()->Ping();
    ASSERT_EQ(ping, std::nullopt) << ping->Message() << "\n" << log_->Text();
    auto typed = proto.value()->Dispense("plugin");
    ASSERT_TRUE(typed.ok());
    EXPECT_TRUE(Check(std::any_cast<std::shared_ptr<HealthStub>>(typed.value())).ok());
    const auto until = Clock::now() + 10s;
    while (stdout_->Text() != "out!" && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stdout_->Text(), "out!");
    EXPECT_EQ(stderr_->Text(), "err");
    const std::string pid = client->ID();
    client->Kill();
    ExpectPoliteEnd(*client);
    EXPECT_FALSE(ProcessExists(pid));
  }
}

TEST_F(NodePeerTest, RefusesAHostWithoutItsCertificate) {
  // The host presents another certificate than the one the peer was told to trust.
  auto client = Launch({});
  ASSERT_TRUE(client->Start().ok());
  auto other = GenerateCert();
  ASSERT_TRUE(other.ok());
  client->Config()->TLSConfig->Own = other.value();
  auto proto = client->GetClient();
  ASSERT_TRUE(proto.ok());
  auto ping = proto.value()->Ping();
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->Message().rfind("gRPC status UNAVAILABLE", 0), 0u) << ping->Message();
  client->Kill();
}

}  // namespace
}  // namespace ovpolicy::plugrine
