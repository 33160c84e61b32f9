#include "plugrine/mux_broker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;

// Our broker on a client session; the plugin's side is a session of its own.
struct Fixture {
  std::shared_ptr<skeinet::Session> host;
  std::shared_ptr<skeinet::Session> plugin;
  std::unique_ptr<MuxBroker> broker;
  std::thread run;

  explicit Fixture(std::chrono::milliseconds expiry = 5000ms) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto config = [] {
      auto c = skeinet::DefaultConfig();
      c->EnableKeepAlive = false;
      return c;
    };
    host = skeinet::Session::Client(std::make_unique<skeinet::FdConn>(fds[0]), config()).value();
    plugin =
        skeinet::Session::NewSession(config(), std::make_unique<skeinet::FdConn>(fds[1]), false);
    broker = std::make_unique<MuxBroker>(host, expiry);
    run = std::thread([this] { broker->Run(); });
  }
  ~Fixture() {
    broker->Close();
    run.join();
    plugin->Close();
  }
  // The plugin opens a stream and names `id` in its preamble.
  std::shared_ptr<skeinet::Stream> PluginOpens(std::uint32_t id) {
    auto s = plugin->OpenStream().value();
    const uint8_t b[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    EXPECT_FALSE(s->Write(b).Err);
    return s;
  }
};

std::string Read(skeinet::Stream& s, size_t n) {
  std::vector<uint8_t> buf(n);
  skeinet::IoResult r = s.Read(buf);
  if (r.Err) return "error " + std::string(r.Err.Message());
  std::string out;
  for (size_t i = 0; i < r.N; ++i) out += std::to_string(buf[i]) + (i + 1 < r.N ? "," : "");
  return out;
}

TEST(MuxBrokerTest, NextIdStartsAtOne) {
  Fixture f;
  EXPECT_EQ(f.broker->NextId(), 1u);
  EXPECT_EQ(f.broker->NextId(), 2u);
}

TEST(MuxBrokerTest, AcceptAcknowledgesThePluginStream) {
  Fixture f;
  auto theirs = f.PluginOpens(7);
  auto r = f.broker->Accept(7);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Read(*theirs, 8), "7,0,0,0");
  ASSERT_FALSE(theirs->Write(std::vector<uint8_t>{42}).Err);
  EXPECT_EQ(Read(*r.value(), 8), "42");
}

TEST(MuxBrokerTest, UnclaimedStreamIsClosedAfterTheExpiry) {
  Fixture f(100ms);
  auto theirs = f.PluginOpens(3);
  EXPECT_EQ(Read(*theirs, 8), "error EOF");  // our side closed it unclaimed
  const auto start = std::chrono::steady_clock::now();
  auto r = f.broker->Accept(3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "timeout waiting for accept");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

TEST(MuxBrokerTest, SecondStreamForATakenSlotIsClosed) {
  Fixture f;
  auto first = f.PluginOpens(4);
  auto second = f.PluginOpens(4);
  EXPECT_EQ(Read(*second, 8), "error EOF");
  auto r = f.broker->Accept(4);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Read(*first, 8), "4,0,0,0");
}

TEST(MuxBrokerTest, AStreamThatNeverNamesItsIdDoesNotStallTheOthers) {
  // The expiry bounds the wait for the silent one's preamble, the accept's wait for 6 and the
  // time 6 stays filed: long enough that the steps after the silent one's end fit in it.
  Fixture f(1000ms);
  auto silent = f.plugin->OpenStream().value();  // never writes its preamble
  auto named = f.PluginOpens(6);
  EXPECT_EQ(Read(*silent, 8), "error EOF");  // given up and closed by our side; 6 comes next
  auto r = f.broker->Accept(6);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Read(*named, 8), "6,0,0,0");
}

TEST(MuxBrokerTest, DialChecksTheAcknowledgement) {
  for (std::uint32_t answer : {9u, 3u}) {
    Fixture f;
    auto plugin = std::async(std::launch::async, [&] {
      auto s = f.plugin->AcceptStream().value();
      std::string got = Read(*s, 4);
      const uint8_t b[4] = {static_cast<uint8_t>(answer), 0, 0, 0};
      s->Write(b);
      std::string after = Read(*s, 4);
      return got + " " + after;
    });
    auto r = f.broker->Dial(3);
    if (answer == 3) {
      ASSERT_TRUE(r.ok());
      r.value()->Close();
      EXPECT_EQ(plugin.get(), "3,0,0,0 error EOF");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Message(), "bad ack: 9 (expected 3)");
      EXPECT_EQ(plugin.get(), "3,0,0,0 error EOF");  // the stream was closed
    }
  }
}

TEST(MuxBrokerTest, DialOnAClosedSession) {
  Fixture f;
  f.host->Close();
  auto r = f.broker->Dial(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "session shutdown");
}

}  // namespace
}  // namespace ovpolicy::plugrine
