/*
 * Runs AcceptAndServe over a skeinet session pair joined by a Unix socket pair. One test dials a
 * brokered id and calls the method served there; the other lets the accept time out. Threads are
 * joined only after the connection or session they work on has been closed.
 */
#include "plugrine/internal/netrpc/serve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "plugrine/internal/grpcmux/stream_conn.h"

namespace ovpolicy::plugrine::internal::netrpc {
namespace {

using namespace std::chrono_literals;

// Both ends live in one process, the host in the client role, with keep-alive off on both.
struct Pair {
  std::shared_ptr<skeinet::Session> host, plugin;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto c = [] {
      auto k = skeinet::DefaultConfig();
      k->EnableKeepAlive = false;
      return k;
    };
    host = skeinet::Session::Client(std::make_unique<skeinet::FdConn>(fds[0]), c()).value();
    plugin = skeinet::Session::NewSession(c(), std::make_unique<skeinet::FdConn>(fds[1]), false);
  }
};

TEST(ServeTest, AcceptAndServeAnswersOnTheBrokeredStream) {
  Pair p;
  MuxBroker host(p.host, 2s);
  MuxBroker plugin(p.plugin, 2s);
  std::thread run([&] { host.Run(); });
  std::thread served([&] {
    AcceptAndServe(host, 4, {{"Twice", [](const Value& v) -> errors::Result<Value> {
                                return Value{std::get<std::uint64_t>(v.V) * 2};
                              }}});
  });
  auto conn = plugin.Dial(4);
  ASSERT_TRUE(conn.ok());
  Client rpc(std::make_shared<grpcmux::StreamConn>(conn.value()));
  auto r = rpc.Call("Plugin.Twice", Value{std::uint64_t{21}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), Value{std::uint64_t{42}});
  // A failed lookup comes back as an error on the connection that has just carried a good call.
  EXPECT_EQ(rpc.Call("Other.Twice", Value{}).error().Message(),
            "rpc: can't find service Other.Twice");
  rpc.Close();
  served.join();
  p.host->Close();
  run.join();
}

TEST(ServeTest, AcceptThatTimesOutEndsQuietly) {
  Pair p;
  MuxBroker host(p.host, 50ms);
  const auto start = std::chrono::steady_clock::now();
  AcceptAndServe(host, 8, {{"X", [](const Value& v) -> errors::Result<Value> { return v; }}});
  // 45ms leaves 5ms of slack below the broker's 50ms timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  // Nobody dials id 8, so a second accept on it must time out as well.
  auto r = host.Accept(8);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "timeout waiting for accept");
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::netrpc
