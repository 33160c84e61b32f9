// The legacy client against a plugin side made of our own session, broker and call server.
#include "plugrine/internal/netrpc/rpc_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>

#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "plugrine/internal/grpcmux/stream_conn.h"
#include "plugrine/internal/netrpc/connect.h"
#include "testsupport/temp_dir.h"
#include "vyrlog/output.h"

namespace ovpolicy::plugrine::internal::netrpc {
namespace {

using namespace std::chrono_literals;

// Its typed client is the call client itself, kept alive past the dispense.
class EchoKind final : public Plugin {
 public:
  // Taking a share here is what lets the test call through the client after Dispense has dropped
  // its own pointer.
  errors::Result<std::any> Client(MuxBroker&, RPCClient& rpc) override {
    return std::any(rpc.shared_from_this());
  }
  errors::Result<std::any> Server(MuxBroker&) override { return std::any(); }
};
// A kind that exists only on gRPC: the legacy path must refuse it.
class GrpcOnlyKind final : public NetRPCUnsupportedPlugin {
 public:
  // If the legacy path ever came here, the text "not reached" would fail the test's comparison of
  // messages.
  errors::Result<std::any> GRPCClient(const trace::Context&, const std::shared_ptr<GRPCBroker>&,
                                      const std::shared_ptr<grpc::Channel>&) override {
    return errors::Error("not reached");
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    return errors::Error("not reached");
  }
};

// The plugin's side: serves control on stream 1, writes on 3 and 5, and serves "Plugin.Echo"
// on a brokered stream whose id it handed out.
struct PluginSide {
  std::shared_ptr<skeinet::Session> session;
  // Guards `threads`, which grows from the control server's thread while others may be starting or
  // joining.
  std::mutex mu;
  std::vector<std::thread> threads;
  // Set it before the first dispense, as Brokered reads it without a lock.
  uint32_t ackFor = 0;  // answers brokered dials with this id when non-zero

  explicit PluginSide(int fd) {
    auto c = skeinet::DefaultConfig();
    c->EnableKeepAlive = false;
    session = skeinet::Session::NewSession(c, std::make_unique<skeinet::FdConn>(fd), false);
    // Started last, because Run uses `session` right away.
    Start([this] { Run(); });
  }
  ~PluginSide() {
    // Closing the session first ends the accepts and reads that the threads may be blocked in;
    // otherwise the joins below could wait forever.
    session->Close();
    for (;;) {
      std::thread t;
      {
        // The lock covers only the removal, not the join: a thread being joined may itself call
        // Start, which needs `mu`. Whatever it adds is found on the next round.
        std::lock_guard lock(mu);
        if (threads.empty()) return;
        t = std::move(threads.back());
        threads.pop_back();
      }
      t.join();
    }
  }
  template <class F>
  void Start(F fn) {
    std::lock_guard lock(mu);
    threads.emplace_back(std::move(fn));
  }
  void Run() {
    // The three accepts follow the order in which NewRPCClient opens its streams.
    auto control = session->AcceptStream();
    auto out = session->AcceptStream();
    auto err = session->AcceptStream();
    if (!control.ok() || !out.ok() || !err.ok()) return;
    out.value()->Write(std::vector<uint8_t>{'o', 'u', 't'});
    // Closing after the three bytes gives the host's copy an end of stream, so that CopyStream
    // returns normally.
    out.value()->Close();
    err.value()->Write(std::vector<uint8_t>{'e', 'r', 'r'});
    err.value()->Close();
    // The lambda holds its own share of the stream, since `control` goes away when Run returns.
    Start([this, s = control.value()] {
      grpcmux::StreamConn conn(s);
      // Whatever kind is asked for, the answer is id 9, and one Brokered thread is started to take
      // the dial that follows.
      Serve(conn, "Dispenser", {{"Dispense", [this](const Value&) -> errors::Result<Value> {
                                   Start([this] { Brokered(); });
                                   return Value{uint64_t{9}};
                                 }}});
    });
  }
  // Plays the accepting end of a brokered dial: it reads the four id bytes, sends them back as the
  // acknowledgement, then serves calls on the same stream.
  void Brokered() {
    auto s = session->AcceptStream();
    if (!s.ok()) return;
    uint8_t id[4];
    size_t got = 0;
    // Reads exactly four bytes, as those after them already belong to the first call.
    while (got < 4) {
      auto r = s.value()->Read(std::span<uint8_t>(id + got, 4 - got));
      if (r.Err) return;
      got += r.N;
    }
    // The first byte is the lowest: 9, 0, 0, 0 becomes 8, 0, 0, 0, which the host reads as 8.
    if (ackFor != 0) id[0] = static_cast<uint8_t>(ackFor);
    s.value()->Write(id);
    grpcmux::StreamConn conn(s.value());
    Serve(conn, "Plugin", {{"Echo", [](const Value& v) -> errors::Result<Value> { return v; }}});
  }
};

// Walks one client through its whole life against PluginSide; the host has fds[0] and the plugin
// fds[1].
TEST(RPCClientTest, StreamsDispensePingAndClose) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  PluginSide plugin(fds[1]);
  PluginSet kinds = {{"echo", std::make_shared<EchoKind>()},
                     {"grpconly", std::make_shared<GrpcOnlyKind>()}};
  auto made = NetRPCClient::NewRPCClient(std::make_unique<skeinet::FdConn>(fds[0]), kinds);
  ASSERT_TRUE(made.ok());
  auto client = made.value();
  auto out = std::make_shared<vyrlog::MemoryOutput>();
  auto err = std::make_shared<vyrlog::MemoryOutput>();
  EXPECT_FALSE(client->SyncStreams(out, err).has_value());

  // An unknown name is refused from the local plugin set, before any call is sent, so it starts no
  // Brokered thread on the other side.
  auto unknown = client->Dispense("nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), "unknown plugin type: nope");

  auto echo = client->Dispense("echo");
  ASSERT_TRUE(echo.ok());
  auto rpc = std::any_cast<std::shared_ptr<RPCClient>>(echo.value());
  auto reply = rpc->Call("Plugin.Echo", Value{std::string("hello")});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), Value{std::string("hello")});
  // The service exists but the method does not. The error comes back as an ordinary answer, on the
  // connection that has just served Echo.
  EXPECT_EQ(rpc->Call("Plugin.Nope", Value{}).error().Message(),
            "rpc: can't find method Plugin.Nope");

  // This refusal comes late: the id has been handed out and dialled before the kind's Client turns
  // the connection down.
  auto refused = client->Dispense("grpconly");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "net/rpc plugin protocol not supported");

  // The control server answers only "Dispenser": Ping's answer carries its error text.
  auto ping = client->Ping();
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->Message(), "rpc: can't find service Control.Ping");
  // Close closes everything and then reports the quit call's error.
  auto closed = client->Close();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->Message(), "rpc: can't find service Control.Quit");
  // The copies run on their own threads and Close does not join them, so the test polls for up to
  // 20 seconds until both outputs hold something.
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       (out->Text().empty() || err->Text().empty()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(out->Text(), "out");
  EXPECT_EQ(err->Text(), "err");
}

// The plugin hands out id 9 but acknowledges 8, so the broker's dial fails and Dispense passes
// that error on.
TEST(RPCClientTest, BadAckFailsTheDispense) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  PluginSide plugin(fds[1]);
  plugin.ackFor = 8;
  auto client = NetRPCClient::NewRPCClient(std::make_unique<skeinet::FdConn>(fds[0]),
                                           {{"echo", std::make_shared<EchoKind>()}})
                    .value();
  auto r = client->Dispense("echo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "bad ack: 8 (expected 9)");
}

// Uses a bare session in place of PluginSide, so that the ids of the accepted streams can be
// checked directly.
TEST(RPCClientTest, HostStreamsAreOneThreeFive) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto c = skeinet::DefaultConfig();
  c->EnableKeepAlive = false;
  auto plugin = skeinet::Session::NewSession(c, std::make_unique<skeinet::FdConn>(fds[1]), false);
  // The plugin set is empty because nothing is dispensed here.
  auto client = NetRPCClient::NewRPCClient(std::make_unique<skeinet::FdConn>(fds[0]), {}).value();
  for (uint32_t id : {1u, 3u, 5u}) EXPECT_EQ(plugin->AcceptStream().value()->StreamID(), id);
  plugin->Close();
}

// A unix socket in a fresh directory; accepts one connection.
struct UnixListener {
  testsupport::TempDir tmp{"netrpc-test-", "/tmp"};  // a short path: a socket's is bounded
  // `dir` and `path` are each built from the member above, so the order of declaration matters.
  const std::string dir = tmp.Path();
  const std::string path = dir + "/plugin.sock";
  int fd = -1;
  UnixListener() {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The terminating zero is not copied; it comes from the zeroed `sa`, so the path has to be
    // shorter than sun_path.
    std::memcpy(sa.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  ~UnixListener() { ::close(fd); }  // the directory goes with the socket in it
};

// Covers the whole way from a socket address to a working call, with output relayed through the
// config's writers and no call to SyncStreams in the test.
TEST(NewRPCClientTest, ConnectsToTheAnnouncedAddressAndRelaysOutput) {
  UnixListener listener;
  std::unique_ptr<PluginSide> plugin;
  // Accepting needs its own thread, since accept blocks until NewRPCClient connects below.
  std::thread accepter(
      [&] { plugin = std::make_unique<PluginSide>(::accept(listener.fd, nullptr, nullptr)); });
  ClientConfig config;
  config.Plugins = PluginSet{{"echo", std::make_shared<EchoKind>()}};
  auto out = std::make_shared<vyrlog::MemoryOutput>();
  auto err = std::make_shared<vyrlog::MemoryOutput>();
  config.SyncStdout = out;
  config.SyncStderr = err;
  ConnectSettings s;
  s.Config = &config;
  s.Address = runner::NetAddr{"unix", listener.path};
  auto made = NewRPCClient(s);
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the process. The join also makes `plugin` ready for use.
  accepter.join();
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto echo = made.value()->Dispense("echo");
  ASSERT_TRUE(echo.ok()) << echo.error().Message();
  auto rpc = std::any_cast<std::shared_ptr<RPCClient>>(echo.value());
  EXPECT_EQ(rpc->Call("Plugin.Echo", Value{uint64_t{7}}).value(), Value{uint64_t{7}});
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       (out->Text().empty() || err->Text().empty()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(out->Text(), "out");
  EXPECT_EQ(err->Text(), "err");
  made.value()->Close();
}

TEST(NewRPCClientTest, Refusals) {
  // A real socket, so that the TLS case cannot fail merely because nothing is there to connect to.
  UnixListener listener;
  ClientConfig plain;
  ClientConfig secured;
  secured.TLSConfig = TLSConfig{};
  struct Case {
    ClientConfig* config;
    runner::NetAddr addr;
    std::string want;
    bool prefix = false;  // `want` begins the message
  };
  const Case cases[] = {
      // TLS settings without a certificate of our own cannot secure the connection.
      {&secured, {"unix", listener.path}, "tls: reading the own certificate and key: ", true},
      {&plain, {"udp", "127.0.0.1:1"}, "dial udp: unknown network udp"},
      {&plain,
       {"unix", listener.dir + "/none.sock"},
       "dial unix " + listener.dir + "/none.sock: connect: No such file or directory"},
  };
  for (const auto& c : cases) {
    ConnectSettings s;
    s.Config = c.config;
    s.Address = c.addr;
    auto made = NewRPCClient(s);
    ASSERT_FALSE(made.ok()) << c.want;
    if (c.prefix) {
      // rfind with position 0 matches only at the very start, which makes this a test for a
      // prefix.
      EXPECT_EQ(made.error().Message().rfind(c.want, 0), 0u) << made.error().Message();
    } else {
      EXPECT_EQ(made.error().Message(), c.want);
    }
  }
}

// EXPECT_DEATH runs its statement in a child process, so the test itself carries on after each
// abort.
TEST(CopyStreamDeathTest, MissingEndsAbort) {
  vyrlog::MemoryOutput out;
  EXPECT_DEATH(CopyStream("stdout", &out, nullptr), "stdout: src is nil");
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto c = skeinet::DefaultConfig();
  c->EnableKeepAlive = false;
  // A real stream is needed for the second case: CopyStream checks `src` first, and a null one
  // would give the other message.
  auto s = skeinet::Session::Client(std::make_unique<skeinet::FdConn>(fds[0]), c).value();
  auto stream = s->OpenStream().value();
  EXPECT_DEATH(CopyStream("stderr", nullptr, stream.get()), "stderr: dst is nil");
  s->Close();
  ::close(fds[1]);
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::netrpc
