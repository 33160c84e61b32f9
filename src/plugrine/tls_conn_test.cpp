#include "plugrine/tls_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <string>
#include <thread>

#include "plugrine/grpc_broker_net.h"

namespace ovpolicy::plugrine {
namespace {

// The two ends of a socket pair as byte connections.
std::pair<std::shared_ptr<NetConn>, std::shared_ptr<NetConn>> Pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::make_shared<FdConn>(fds[0]), std::make_shared<FdConn>(fds[1])};
}

// Mutual TLS settings of a host (client) and a plugin (server), each trusting the other.
struct Peers {
  TLSConfig host, plugin;
};

Peers MakePeers(const std::string& pluginName = "localhost") {
  auto h = GenerateCert();
  auto p = GenerateCertFor(pluginName);
  EXPECT_TRUE(h.ok() && p.ok());
  Peers peers{NewAutoTLSConfig(h.value()), NewAutoTLSConfig(p.value())};
  peers.host.RootCAsPem = p.value().CertPem;
  peers.plugin.ClientCAsPem = h.value().CertPem;
  return peers;
}

std::string ReadAll(NetConn& c, std::size_t want) {
  std::string got;
  char buf[8192];
  while (got.size() < want) {
    auto r = c.Read(buf, sizeof buf);
    if (!r.ok() || r.value() == 0) break;
    got.append(buf, r.value());
  }
  return got;
}

TEST(TLSConnTest, CarriesBytesBothWaysAtOnceAndEndsCleanly) {
  Peers peers = MakePeers();
  auto [a, b] = Pair();
  auto client = TLSConn::Client(a, peers.host).value();
  auto server = TLSConn::Server(b, peers.plugin).value();
  // 3 MB each way, written while the other way is read: neither side may stall the other.
  std::string up(3 << 20, 'u'), down(3 << 20, 'd');
  for (std::size_t i = 0; i < up.size(); i += 4099) up[i] = static_cast<char>(i % 251);
  auto serverSide = std::async(std::launch::async, [&, server = server] {
    std::thread writer([&] { EXPECT_EQ(server->Write(down), std::nullopt); });
    std::string got = ReadAll(*server, up.size());
    writer.join();
    return got;
  });
  std::thread writer([&] { EXPECT_EQ(client->Write(up), std::nullopt); });
  EXPECT_EQ(ReadAll(*client, down.size()), down);
  writer.join();
  EXPECT_EQ(serverSide.get(), up);
  // The closing alert reads as the end of the stream on the other side.
  client->CloseNotify();
  char c;
  auto end = server->Read(&c, 1);
  ASSERT_TRUE(end.ok()) << end.error().Message();
  EXPECT_EQ(end.value(), 0u);
}

TEST(TLSConnTest, RefusesPeersItDoesNotTrust) {
  struct Case {
    const char* name;
    bool wrongRoot;     // the host trusts another certificate than the plugin's
    bool noClientCert;  // the plugin trusts another certificate than the host's
    std::string pluginName;
  } cases[] = {
      {"another server certificate", true, false, "localhost"},
      {"a server certificate for another name", false, false, "example"},
      {"another client certificate", false, true, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peers peers = MakePeers(c.pluginName);
    auto stranger = GenerateCert().value();
    if (c.wrongRoot) peers.host.RootCAsPem = stranger.CertPem;
    if (c.noClientCert) peers.plugin.ClientCAsPem = stranger.CertPem;
    auto [a, b] = Pair();
    auto client = TLSConn::Client(a, peers.host).value();
    auto server = TLSConn::Server(b, peers.plugin).value();
    auto served = std::async(std::launch::async, [server = server] {
      char buf[8];
      auto r = server->Read(buf, sizeof buf);
      server->Close();
      return r.ok() && r.value() > 0;
    });
    std::optional<errors::Error> sent = client->Write("secret");
    char buf[8];
    auto r = client->Read(buf, sizeof buf);
    EXPECT_FALSE(served.get());  // the plaintext never arrived
    const bool failed = sent.has_value() || !r.ok() || r.value() == 0;
    EXPECT_TRUE(failed);
    // The client learns of a refused client certificate only when it next reads or writes.
    if (!c.noClientCert) {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->Message().rfind("tls: handshake failed: ", 0), 0u) << sent->Message();
    }
    client->Close();
  }
}

TEST(TLSConnTest, AClosedConnectionFailsTheHandshakeAndEveryLaterCall) {
  Peers peers = MakePeers();
  auto [a, b] = Pair();
  b->Close();
  auto client = TLSConn::Client(a, peers.host).value();
  auto first = client->Write("x");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message().rfind("tls: handshake failed: ", 0), 0u) << first->Message();
  auto later = client->Write("y");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->Message(), first->Message());
}

}  // namespace
}  // namespace ovpolicy::plugrine
