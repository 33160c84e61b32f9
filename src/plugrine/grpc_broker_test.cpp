/*
 * Exercises the broker against a plugin faked in the same process. A Rig joins a fake plugin, a
 * log and a counting observer to a started broker; a test then sends announcements or knocks from
 * the plugin's side, calls Dial or AcceptAndServe on the host's, and proves the resulting
 * connection with a health check. AcceptAndServe blocks while it serves, so tests that serve run
 * it on a thread, close the broker and then join. The observer's counters let a test wait until a
 * message has been handled.
 */
#include "plugrine/grpc_broker.h"

#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>
#include <sys/socket.h>
#include <unistd.h>
#include "plugrine/brokertest/threads.h"

#include <atomic>
#include <fstream>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/brokertest/eventually.h"
#include "plugrine/brokertest/fake_muxer.h"
#include "plugrine/brokertest/fake_plugin.h"
#include "plugrine/brokertest/health.h"
#include "plugrine/brokertest/sockets.h"
#include "plugrine/cert.h"
#include "plugrine/conn_fd.h"
#include "plugrine/grpc_broker_creds.h"
#include "plugrine/grpc_broker_net.h"
#include "plugrine/grpc_broker_status.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;
using brokertest::FakeMuxer;
using brokertest::FakePlugin;
using ::plugin::ConnInfo;

using brokertest::CheckHealth;
using Health = brokertest::NamedHealth;

using brokertest::Eventually;
using brokertest::ThreadCount;

// Collects plain log lines. Sink's function keeps a pointer to this object, so the Logs must
// outlive the broker that holds it; the lock lets lines arrive from any thread.
struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l);
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
};

class Counting final : public GRPCBrokerObserver {
 public:
  std::atomic<int> filed{0}, dropped{0};
  // One counter or the other goes up for each report, so filed plus dropped is the number of
  // messages the broker has handled.
  void OnFiled(const ConnInfo&, bool f) override { (f ? filed : dropped) += 1; }
};

// A plugin stream, a broker on it and a plain log. The broker's timeout is long enough for
// what must arrive on a loaded machine; a test of a timeout passes its own.
struct Rig {
  explicit Rig(std::shared_ptr<GRPCMuxer> muxer = nullptr, std::optional<TLSConfig> tls = {},
               bool serveBroker = true, std::chrono::milliseconds timeout = 20s)
      : plugin(serveBroker) {
    GRPCBrokerOptions o;
    o.Timeout = timeout;
    o.PlainLog = logs.Sink();
    o.Observer = observer;
    broker = std::make_unique<GRPCBroker>(plugin.Channel(), std::move(tls), nullptr,
                                          std::move(muxer), o);
    broker->Start();
  }
  // Sends `m` from the plugin and waits until the broker has filed or dropped it.
  void FromPlugin(const ConnInfo& m) {
    // Taken before the send: read afterwards, the count could already include this message and the
    // wait would see no change. The sum is compared because a dropped message must end the wait as
    // well. This suits one message at a time.
    const int seen = observer->filed + observer->dropped;
    ASSERT_TRUE(plugin.WaitStream());
    ASSERT_TRUE(plugin.Send(m));
    Eventually([&] { return observer->filed + observer->dropped != seen; });
  }
  // The broker is declared last and so destroyed first, while the plugin, the log and the observer
  // it uses still exist.
  FakePlugin plugin;
  Logs logs;
  std::shared_ptr<Counting> observer = std::make_shared<Counting>();
  std::unique_ptr<GRPCBroker> broker;
};

ConnInfo Announce(std::uint32_t id, std::string network, std::string address) {
  ConnInfo m;
  m.set_service_id(id);
  m.set_network(std::move(network));
  m.set_address(std::move(address));
  return m;
}

// A health server on loopback for the plugin's side, with the plugin's TLS settings or none.
struct PluginServer {
  // Port 0 asks the system for a free port, and BuildAndStart writes the chosen one to port, so it
  // can be read once the constructor returns.
  explicit PluginServer(
      std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials(),
      std::string addr = "127.0.0.1:0") {
    grpc::ServerBuilder b;
    b.RegisterService(&health);
    b.AddListeningPort(addr, creds, &port);
    server = b.BuildAndStart();
  }
  ~PluginServer() {
    // Calls still running after one second are cancelled, so one that a test leaves open can't
    // hold up the destructor.
    server->Shutdown(std::chrono::system_clock::now() + 1s);
    server->Wait();
  }
  // Declared before server so that it outlives it: a service must exist for as long as the server
  // it is registered with.
  Health health{""};
  int port = 0;
  std::unique_ptr<grpc::Server> server;
};

TEST(GRPCBroker, NextIdStartsAtOne) {
  Rig r;
  EXPECT_EQ(r.broker->NextId(), 1u);
  EXPECT_EQ(r.broker->NextId(), 2u);
}

TEST(GRPCBroker, DirectDialOverMutualTLS) {
  auto host = GenerateCert(), plug = GenerateCert();
  ASSERT_TRUE(host.ok() && plug.ok());
  // Each side's certificate is the other's root: the plugin's server accepts clients that present
  // the host's, and the host accepts a server that presents the plugin's.
  TLSConfig plugTLS = NewAutoTLSConfig(plug.value());
  plugTLS.ClientCAsPem = host.value().CertPem;
  TLSConfig hostTLS = NewAutoTLSConfig(host.value());
  hostTLS.RootCAsPem = plug.value().CertPem;
  PluginServer server(BrokerServerCredentials(plugTLS));
  ASSERT_GT(server.port, 0);
  Rig r(nullptr, hostTLS);
  r.FromPlugin(Announce(3, "tcp", "127.0.0.1:" + std::to_string(server.port)));
  auto ch = r.broker->Dial(3);
  ASSERT_TRUE(ch.ok()) << ch.error().Message();
  grpc::Status s = CheckHealth(ch.value());
  EXPECT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(r.broker->PendingCounts().first, 0u);  // claimed: removed at once
}

TEST(GRPCBroker, DirectDialToAUnixSocket) {
  // The process id keeps test runs side by side off each other's socket, and the unlink clears one
  // left by a run that died.
  const std::string path = "/tmp/ovbroker-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  PluginServer server(grpc::InsecureServerCredentials(), "unix:" + path);
  ASSERT_NE(server.server, nullptr);
  Rig r;
  // The announcement carries the bare path; the "unix:" prefix that gRPC wants is the broker's to
  // add.
  r.FromPlugin(Announce(4, "unix", path));
  auto ch = r.broker->Dial(4);
  ASSERT_TRUE(ch.ok()) << ch.error().Message();
  EXPECT_TRUE(CheckHealth(ch.value()).ok());
  ::unlink(path.c_str());
}

TEST(GRPCBroker, AcceptAndServeAnnouncesAndStopsAtClose) {
  Rig r;
  Health health{""};
  std::thread serve([&] {
    r.broker->AcceptAndServe(9, [&](grpc::ServerBuilder& b) { b.RegisterService(&health); });
  });
  ASSERT_TRUE(r.plugin.WaitReceived(1));
  const ConnInfo m = r.plugin.Received()[0];
  EXPECT_EQ(m.service_id(), 9u);
  EXPECT_EQ(m.network(), "tcp");
  // rfind with position 0 can match at the start alone, so this tests the prefix; the port after
  // it varies.
  ASSERT_EQ(m.address().rfind("127.0.0.1:", 0), 0u) << m.address();
  auto ch = grpc::CreateChannel("ipv4:" + m.address(), grpc::InsecureChannelCredentials());
  EXPECT_TRUE(CheckHealth(ch).ok());
  r.broker->Close();
  serve.join();  // returns once the broker closes
  EXPECT_FALSE(CheckHealth(ch).ok());
}

TEST(GRPCBroker, AcceptAndServeLogsABadPortRange) {
  // Set before the broker is made and cleared before the checks, so a failing check can't leave
  // the bad value to later tests.
  setenv("PLUGIN_MIN_PORT", "x1", 1);
  Rig r;
  Health health{""};
  // Runs on the test's own thread: with no usable port range it logs and returns instead of
  // serving, and nothing is announced to the plugin.
  r.broker->AcceptAndServe(2, [&](grpc::ServerBuilder& b) { b.RegisterService(&health); });
  unsetenv("PLUGIN_MIN_PORT");
  EXPECT_EQ(r.logs.Get(), std::vector<std::string>{
                              "[ERR] plugin: plugin acceptAndServe error: couldn't get value from "
                              "PLUGIN_MIN_PORT: parsing \"x1\": invalid syntax"});
  EXPECT_TRUE(r.plugin.Received().empty());
}

TEST(GRPCBroker, MultiplexedDialKnocksThenCallsOverAMuxerStreamWithoutAListener) {
  // The muxer's stream reaches a server of the plugin's; TLS, when set, runs inside the stream.
  auto hostPair = GenerateCert().value(), pluginPair = GenerateCert().value();
  TLSConfig pluginTLS = NewAutoTLSConfig(pluginPair);
  pluginTLS.ClientCAsPem = hostPair.CertPem;
  struct Case {
    const char* name;
    std::optional<TLSConfig> host;  // the broker's settings
    bool plugin_tls;
    grpc::StatusCode want;
  };
  // trusting has the plugin's certificate as its root, stranger an unrelated one. Dial succeeds
  // for both, and the mismatch shows on the first call as UNAVAILABLE, because the handshake
  // belongs to connecting and not to Dial.
  TLSConfig trusting = NewAutoTLSConfig(hostPair);
  trusting.RootCAsPem = pluginPair.CertPem;
  TLSConfig stranger = NewAutoTLSConfig(hostPair);
  stranger.RootCAsPem = GenerateCert().value().CertPem;
  const Case cases[] = {
      {"plain", std::nullopt, false, grpc::StatusCode::OK},
      {"tls", trusting, true, grpc::StatusCode::OK},
      {"tls, the plugin's certificate not trusted", stranger, true, grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginServer server(c.plugin_tls ? BrokerServerCredentials(pluginTLS)
                                     : grpc::InsecureServerCredentials());
    std::vector<std::string> events;
    std::mutex mu;
    // The callback may run on a thread other than the test's, so events has its own lock.
    auto muxer = std::make_shared<FakeMuxer>([&](const std::string& e) {
      std::lock_guard<std::mutex> lock(mu);
      events.push_back(e);
    });
    muxer->DialPort(server.port);
    Rig r(muxer, c.host);
    ASSERT_TRUE(r.plugin.WaitStream());
    r.plugin.AckKnocks(5, "");
    // Counted after the test server is up, so a later rise would mean a port opened by the dial.
    const int listening = brokertest::ListeningTCPSockets();  // the test server's among them
    ASSERT_GT(listening, 0);
    auto ch = r.broker->Dial(5);
    ASSERT_TRUE(ch.ok()) << ch.error().Message();
    grpc::Status s = CheckHealth(ch.value());
    EXPECT_EQ(s.error_code(), c.want) << s.error_message();
    EXPECT_EQ(brokertest::ListeningTCPSockets(), listening);  // the dial opened no port
    const auto got = r.plugin.Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(brokertest::ConnInfoText(got[0]), "{service_id: 5 knock { knock: true }}");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(events, std::vector<std::string>{"mux dial -> ok"});  // knocked first, dialled once
  }
}

TEST(GRPCBroker, MultiplexedDialWithAFailedKnockNeverReachesTheMuxer) {
  // Counts attempts, failed ones included: 0 after the refused knock, then 1 when the muxer itself
  // reports an error.
  std::atomic<int> dials{0};
  auto muxer = std::make_shared<FakeMuxer>([&](const std::string& e) {
    if (e.rfind("mux dial", 0) == 0) dials += 1;
  });
  Rig r(muxer);
  ASSERT_TRUE(r.plugin.WaitStream());
  r.plugin.AckKnocks(6, "boom");
  auto ch = r.broker->Dial(6);
  ASSERT_FALSE(ch.ok());
  EXPECT_EQ(ch.error().Message(),
            "failed to knock before dialling client: failed to knock for id 6: boom");
  // The outer text includes the knock's error, and the cause keeps that error by itself.
  ASSERT_NE(ch.error().Cause(), nullptr);
  EXPECT_EQ(ch.error().Cause()->Message(), "failed to knock for id 6: boom");
  EXPECT_EQ(dials.load(), 0);
  // A muxer that cannot open the stream fails the dial with its own error.
  muxer->DialError("session shutdown");
  r.plugin.AckKnocks(7, "");
  auto shut = r.broker->Dial(7);
  ASSERT_FALSE(shut.ok());
  EXPECT_EQ(shut.error().Message(), "error dialling new client stream: session shutdown");
  EXPECT_EQ(dials.load(), 1);
}

TEST(GRPCBroker, MultiplexedAcceptAndServeTakesTheKnockedStream) {
  auto muxer = std::make_shared<FakeMuxer>([](const std::string&) {});
  Rig r(muxer);
  Health health{""};
  std::thread serve([&] {
    r.broker->AcceptAndServe(8, [&](grpc::ServerBuilder& b) { b.RegisterService(&health); });
  });
  ASSERT_TRUE(r.plugin.WaitStream());
  // Waits until the listener for id 8 has its entry, so that the knock finds it waiting. The next
  // test covers the other order.
  Eventually([&] { return r.broker->PendingCounts().second != 0; });
  ConnInfo knock;
  knock.set_service_id(8);
  knock.mutable_knock()->set_knock(true);
  ASSERT_TRUE(r.plugin.Send(knock));
  ASSERT_TRUE(r.plugin.WaitReceived(1));
  EXPECT_EQ(brokertest::ConnInfoText(r.plugin.Received()[0]),
            "{service_id: 8 knock { knock: true ack: true }}");
  int fds[2];
  // The socket pair stands in for a multiplexed stream: the muxer hands one end to the broker's
  // listener, and the plugin's client speaks gRPC on the other.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  muxer->Incoming(std::make_shared<FdConn>(fds[0]));
  auto ch = grpc::CreateInsecureChannelFromFd("plugin", fds[1]);
  grpc::Status s = CheckHealth(ch);
  EXPECT_TRUE(s.ok()) << s.error_message();
  r.broker->Close();
  serve.join();
  EXPECT_EQ(r.broker->PendingCounts().second, 0u);  // the listener's close removed the entry
}

TEST(GRPCBroker, MultiplexedAcceptAndServeTakesAKnockThatCameFirst) {
  std::mutex mu;
  std::vector<std::string> events;
  auto muxer = std::make_shared<FakeMuxer>([&](const std::string& e) {
    // A slow registration: a knock answered before the listener counts is refused.
    if (e == "mux listener 9") std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  });
  Rig r(muxer);
  ConnInfo knock;
  knock.set_service_id(9);
  knock.mutable_knock()->set_knock(true);
  r.FromPlugin(knock);  // filed for id 9 before anything serves it
  ASSERT_EQ(r.observer->filed + r.observer->dropped, 1);
  Health health{""};
  std::thread serve([&] {
    r.broker->AcceptAndServe(9, [&](grpc::ServerBuilder& b) { b.RegisterService(&health); });
  });
  ASSERT_TRUE(r.plugin.WaitReceived(1));
  EXPECT_EQ(brokertest::ConnInfoText(r.plugin.Received()[0]),
            "{service_id: 9 knock { knock: true ack: true }}");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  muxer->Incoming(std::make_shared<FdConn>(fds[0]));
  grpc::Status s = CheckHealth(grpc::CreateInsecureChannelFromFd("plugin", fds[1]));
  EXPECT_TRUE(s.ok()) << s.error_message();
  r.broker->Close();
  serve.join();
  std::lock_guard<std::mutex> lock(mu);
  // Registration comes before the answer: a plugin that gets its ack may open the stream at once,
  // so the listener must already be there.
  EXPECT_EQ(events, (std::vector<std::string>{"mux listener 9", "mux accept-knock 9 -> ok"}));
}

TEST(GRPCBroker, MultiplexedAcceptAndServeRunsTLSInsideTheStream) {
  // The host's settings and the plugin's; the plugin dials the served stream as TLS client.
  auto hostPair = GenerateCert().value(), pluginPair = GenerateCert().value();
  TLSConfig host = NewAutoTLSConfig(hostPair);
  host.ClientCAsPem = pluginPair.CertPem;
  host.RootCAsPem = pluginPair.CertPem;
  // The same exchange runs twice, and only the root that the plugin's client trusts changes. With
  // a stranger's root the client refuses the host's certificate and the call ends as UNAVAILABLE,
  // although the knock was acknowledged in both rounds.
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "the host's certificate" : "a stranger's certificate");
    TLSConfig plugin = NewAutoTLSConfig(pluginPair);
    plugin.RootCAsPem = trusted ? hostPair.CertPem : GenerateCert().value().CertPem;
    auto muxer = std::make_shared<FakeMuxer>([](const std::string&) {});
    Rig r(muxer, host);
    Health health{""};
    std::thread serve([&] {
      r.broker->AcceptAndServe(8, [&](grpc::ServerBuilder& b) { b.RegisterService(&health); });
    });
    ASSERT_TRUE(r.plugin.WaitStream());
    Eventually([&] { return r.broker->PendingCounts().second != 0; });
    ConnInfo knock;
    knock.set_service_id(8);
    knock.mutable_knock()->set_knock(true);
    ASSERT_TRUE(r.plugin.Send(knock));
    ASSERT_TRUE(r.plugin.WaitReceived(1));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    muxer->Incoming(std::make_shared<FdConn>(fds[0]));
    auto over = DialGRPCOverConn(std::make_shared<FdConn>(fds[1]), plugin, {});
    ASSERT_TRUE(over.ok()) << over.error().Message();
    grpc::Status s = CheckHealth(over.value().Channel);
    if (trusted) {
      EXPECT_TRUE(s.ok()) << s.error_message();
    } else {
      EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE) << s.error_message();
    }
    r.broker->Close();
    serve.join();
  }
}

TEST(GRPCBroker, TenThousandMessagesUseBoundedThreadsAndAllExpire) {
  // These timers run by themselves, so with a 200 ms timeout messages can expire while others are
  // still being sent. The test therefore checks the sum of filed and dropped, and not how a
  // repeated id was treated.
  auto timers = std::make_shared<TimerService>();
  FakePlugin plugin;
  auto observer = std::make_shared<Counting>();
  GRPCBrokerOptions o;
  o.Timeout = 200ms;
  o.Timers = timers;
  o.Observer = observer;
  GRPCBroker broker(plugin.Channel(), std::nullopt, nullptr, nullptr, o);
  broker.Start();
  ASSERT_TRUE(plugin.WaitStream());
  const int before = ThreadCount();
  int peak = before;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    // The ids 0 to 4999 are run through twice: i = 5000 sends id 0 again.
    ASSERT_TRUE(plugin.Send(Announce(i % 5000, "tcp", "127.0.0.1:1")));  // half are repeats
    // Sampled at 0, 500 and so on up to 9500, twenty times in all, while the flood is under way.
    if (i % 500 == 0) peak = std::max(peak, ThreadCount());
  }
  Eventually([&] { return observer->filed + observer->dropped >= 10000; });
  EXPECT_EQ(observer->filed + observer->dropped, 10000);
  EXPECT_LE(peak, before + 2);  // gRPC may add a worker; never a thread per message
  Eventually([&] { return broker.PendingCounts().first == 0; });
  EXPECT_EQ(broker.PendingCounts().first, 0u);
  // Checked apart from the broker's own count: an entry removed without stopping its timer would
  // leave one here.
  Eventually([&] { return timers->Pending() == 0; });
  EXPECT_EQ(timers->Pending(), 0u);
}

TEST(GRPCBroker, APluginWithoutTheBrokerServiceEndsThePump) {
  Rig r(nullptr, std::nullopt, /*serveBroker=*/false);
  auto err = r.broker->Streamer().Send(ConnInfo());
  // The pump ends at the first read (a write racing it may fail with "EOF"); from then on the
  // adapter is closed.
  Eventually([&] {
    // Tested before sending again, so that err still holds the closing text when the loop stops.
    if (err && err->Message() == "broker closed") return true;
    err = r.broker->Streamer().Send(ConnInfo());
    return false;
  });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "broker closed");
  r.broker->Close();  // harmless
  r.broker->Wait();
}

TEST(GRPCBroker, AdapterAfterCloseSaysBrokerClosed) {
  Rig r(nullptr, std::nullopt, true, 100ms);  // the dial below times out
  ASSERT_TRUE(r.plugin.WaitStream());
  r.broker->Close();
  // A second Close must change nothing.
  r.broker->Close();
  auto s = r.broker->Streamer().Send(ConnInfo());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Message(), "broker closed");
  auto m = r.broker->Streamer().Recv();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(), "broker closed");
  // Dial waits for an announcement and not on the adapter, so after Close it still runs out its
  // 100 ms and reports the timeout.
  auto d = r.broker->Dial(1);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "timeout waiting for connection info");
}

TEST(GRPCBrokerStatus, TextsNameTheCanonicalCode) {
  EXPECT_EQ(GRPCStatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone")).Message(),
            "gRPC status UNAVAILABLE: gone");
  EXPECT_EQ(GRPCStatusError(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")).Message(),
            "gRPC status UNIMPLEMENTED");
  EXPECT_EQ(GRPCStatusError(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "x")).Message(),
            "gRPC status UNAUTHENTICATED: x");
  EXPECT_TRUE(errors::Is(GRPCStatusError(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "")),
                         errors::Kind::DeadlineExceeded));
}

TEST(GRPCBrokerCreds, TargetsOfAnnouncedAddresses) {
  struct Case {
    runner::NetAddr addr;
    std::string want;  // a target, or "error: TEXT"
  } cases[] = {
      {{"tcp", "127.0.0.1:5000"}, "ipv4:127.0.0.1:5000"},
      {{"tcp", "[::1]:7"}, "ipv6:[::1]:7"},
      {{"unix", "/tmp/p.sock"}, "unix:/tmp/p.sock"},
      {{"udp", "127.0.0.1:1"}, "error: unknown address type: udp"},
      {{"", "x"}, "error: unknown address type: "},
      {{"tcp", "127.0.0.1"}, "error: address 127.0.0.1: missing port in address"},
  };
  for (const auto& c : cases) {
    auto t = GRPCTargetFor(c.addr);
    // Success and failure are folded into one string, so a wrong target and a missing error both
    // show up as a plain mismatch. The IPv6 address keeps its brackets, and a TCP address without
    // a port is refused.
    EXPECT_EQ(t.ok() ? t.value() : "error: " + t.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine
