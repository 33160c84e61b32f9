#include "plugrine/conn_fd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/brokertest/health.h"
#include "plugrine/cert.h"
#include "plugrine/grpc_broker_creds.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;
using brokertest::CheckHealth;

// Mutual TLS settings of a host and a plugin that trust each other.
struct Peers {
  TLSConfig host, plugin;
  Peers() {
    auto h = GenerateCert().value(), p = GenerateCert().value();
    host = NewAutoTLSConfig(h);
    host.RootCAsPem = host.ClientCAsPem = p.CertPem;
    plugin = NewAutoTLSConfig(p);
    plugin.RootCAsPem = plugin.ClientCAsPem = h.CertPem;
  }
};

// TLS inside our connections must satisfy gRPC's own TLS, which insists on HTTP/2 by ALPN:
// the other side here is gRPC's TLS on a loopback socket.
TEST(ConnFdTest, TLSInsideAConnectionMeetsGRPCsOwnTLS) {
  Peers peers;
  brokertest::NamedHealth health("");
  {
    SCOPED_TRACE("we serve, gRPC's TLS client calls");
    grpc::ServerBuilder b;
    b.RegisterService(&health);
    auto server = b.BuildAndStart();
    auto listener = ListenLoopback(0).value();
    std::shared_ptr<ConnFd> pump;
    std::thread accept([&] {
      auto in = listener->Accept();
      ASSERT_TRUE(in.ok());
      auto served = ServeGRPCOverConn(*server, in.value(), peers.plugin);
      ASSERT_TRUE(served.ok()) << served.error().Message();
      pump = served.value();
    });
    auto channel = grpc::CreateCustomChannel("ipv4:127.0.0.1:" + std::to_string(listener->Port()),
                                             BrokerChannelCredentials(peers.host),
                                             BrokerChannelArgs(peers.host));
    const grpc::Status s = CheckHealth(channel);
    accept.join();
    EXPECT_TRUE(s.ok()) << s.error_message();
    server->Shutdown(std::chrono::system_clock::now() + 1s);
    pump.reset();
    server->Wait();
  }
  {
    SCOPED_TRACE("gRPC's TLS server serves, we dial");
    grpc::ServerBuilder b;
    b.RegisterService(&health);
    int port = 0;
    b.AddListeningPort("127.0.0.1:0", BrokerServerCredentials(peers.plugin), &port);
    auto server = b.BuildAndStart();
    ASSERT_GT(port, 0);
    auto conn = DialLoopback(port);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    auto over = DialGRPCOverConn(conn.value(), peers.host, {});
    ASSERT_TRUE(over.ok()) << over.error().Message();
    const grpc::Status s = CheckHealth(over.value().Owning());
    EXPECT_TRUE(s.ok()) << s.error_message();
    over = errors::Error("dropped");  // the channel and its copies go before the server
    server->Shutdown(std::chrono::system_clock::now() + 1s);
    server->Wait();
  }
}

TEST(ConnFdTest, AnOwningChannelStopsItsCopiesWithItsLastCopy) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto peer = std::make_shared<FdConn>(fds[1]);
  auto over = DialGRPCOverConn(std::make_shared<FdConn>(fds[0]), std::nullopt, {});
  ASSERT_TRUE(over.ok()) << over.error().Message();
  std::weak_ptr<ConnFd> pump = over.value().Pump;
  std::shared_ptr<grpc::Channel> channel = over.value().Owning();
  over = errors::Error("dropped");
  auto stub = grpc::health::v1::Health::NewStub(channel);
  channel.reset();
  EXPECT_FALSE(pump.expired());  // the stub still holds the channel
  stub.reset();
  EXPECT_TRUE(pump.expired());
  // The copies ended our side of the pair: the peer reads the end of the stream (whatever
  // gRPC had written before).
  auto ended = std::async(std::launch::async, [&] {
    char buf[64];
    while (true) {
      auto r = peer->Read(buf, sizeof buf);
      if (!r.ok() || r.value() == 0) return r.ok();
    }
  });
  const bool ready = ended.wait_for(20s) == std::future_status::ready;
  if (!ready) peer->Close();  // frees the reader, so the test fails instead of hanging
  EXPECT_TRUE(ready);
  EXPECT_TRUE(ended.get());
}

}  // namespace
}  // namespace ovpolicy::plugrine
