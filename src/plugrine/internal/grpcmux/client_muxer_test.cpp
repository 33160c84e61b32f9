/*
 * Exercises the client muxer in one process, usually with the muxer on one end of a socket pair
 * and a bare session playing the plugin on the other. Calls expected to block run through
 * std::async: a short wait that times out shows the call is still blocked, then the releasing step
 * follows and a 20 s wait bounds the rest. Knocks are made by calling AcceptKnock directly, as no
 * broker takes part. Log records are kept in memory, where one test compares them word for word.
 */
#include "plugrine/internal/grpcmux/client_muxer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "skeinet/stream.h"
#include "vyrlog/output.h"

namespace ovpolicy::plugrine::internal::grpcmux {
namespace {

using namespace std::chrono_literals;

// Our muxer on one end of a socketpair; the plugin's side is a session of its own.
struct Fixture {
  std::shared_ptr<vyrlog::MemoryOutput> out = std::make_shared<vyrlog::MemoryOutput>();
  std::shared_ptr<GRPCClientMuxer> muxer;
  std::shared_ptr<skeinet::Session> plugin;

  Fixture() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    vyrlog::LoggerOptions opts;
    opts.Name = "plugin";
    opts.Output = out;
    opts.Level = vyrlog::Level::Trace;
    opts.DisableTime = true;
    muxer = GRPCClientMuxer::FromConn(vyrlog::New(opts), std::make_unique<skeinet::FdConn>(fds[0]))
                .value();
    auto pc = skeinet::DefaultConfig();
    // Stops the plugin's side from sending keep-alive traffic of its own during a test.
    pc->EnableKeepAlive = false;
    plugin = skeinet::Session::NewSession(pc, std::make_unique<skeinet::FdConn>(fds[1]), false);
  }
};

// Turns one read of at most 64 bytes into text for comparing: the data, an empty string at the end
// of the stream, or "error " and the message.
std::string ReadSome(NetConn& c) {
  char buf[64];
  auto r = c.Read(buf, sizeof buf);
  return r.ok() ? std::string(buf, r.value()) : "error " + r.error().Message();
}

TEST(ClientMuxerTest, KnockWithoutListenerFails) {
  Fixture f;
  auto err = f.muxer->AcceptKnock(7);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "no listener for id 7");
  EXPECT_TRUE(f.muxer->Enabled());
}

TEST(ClientMuxerTest, ListenerLetsAStreamThroughOnlyAfterAKnock) {
  Fixture f;
  auto done = std::make_shared<Signal>();
  auto listener = f.muxer->Listener(7, done);
  // Accept blocks, so it gets its own thread. The future is declared after the listener, so on an
  // early return its destructor waits for the thread while the listener still exists.
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  // The stream is open before the knock, so the timeout below shows that a stream alone does not
  // release Accept.
  auto theirs = f.plugin->OpenStream().value();
  EXPECT_EQ(accepted.wait_for(150ms), std::future_status::timeout);  // no knock yet
  EXPECT_FALSE(f.muxer->AcceptKnock(7).has_value());
  ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
  auto conn = accepted.get();
  ASSERT_TRUE(conn.ok());
  ASSERT_FALSE(theirs->Write(std::vector<uint8_t>{'h', 'i'}).Err);
  EXPECT_EQ(ReadSome(*conn.value()), "hi");
  EXPECT_FALSE(listener->Close().has_value());
  EXPECT_EQ(listener->Addr().Address, "skeinet:local");
}

TEST(ClientMuxerTest, DoneSignalEndsAWaitingAccept) {
  Fixture f;
  auto done = std::make_shared<Signal>();
  auto listener = f.muxer->Listener(3, done);
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  EXPECT_EQ(accepted.wait_for(50ms), std::future_status::timeout);
  done->Fire();
  ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
  auto r = accepted.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsEOF(r.error()));
  // A knock after the end does not hang.
  EXPECT_FALSE(f.muxer->AcceptKnock(3).has_value());
  // The slot holds one token, so with no Accept to empty it this second knock is the one that
  // would wait if the fired signal did not release it.
  EXPECT_FALSE(f.muxer->AcceptKnock(3).has_value());
}

TEST(ClientMuxerTest, ASecondListenerReplacesTheFirst) {
  Fixture f;
  auto firstDone = std::make_shared<Signal>();
  auto first = f.muxer->Listener(5, firstDone);
  auto second = f.muxer->Listener(5, std::make_shared<Signal>());
  EXPECT_FALSE(f.muxer->AcceptKnock(5).has_value());
  auto theirs = f.plugin->OpenStream().value();
  auto r = second->Accept();  // the knock went to the new listener
  ASSERT_TRUE(r.ok());
  auto stale = std::async(std::launch::async, [&] { return first->Accept(); });
  // The session is shared, but this listener has had no knock, so it stays blocked until its own
  // signal ends it.
  EXPECT_EQ(stale.wait_for(100ms), std::future_status::timeout);
  firstDone->Fire();
  ASSERT_EQ(stale.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(IsEOF(stale.get().error()));
}

TEST(ClientMuxerTest, ASecondKnockWaitsUntilAnAcceptTakesTheFirstToken) {
  Fixture f;
  auto listener = f.muxer->Listener(4, std::make_shared<Signal>());
  EXPECT_FALSE(f.muxer->AcceptKnock(4).has_value());  // the slot was free
  auto second = std::async(std::launch::async, [&] { return f.muxer->AcceptKnock(4); });
  EXPECT_EQ(second.wait_for(150ms), std::future_status::timeout);
  // Holding the table meanwhile: a knock for another id waits behind it.
  auto other = std::async(std::launch::async, [&] { return f.muxer->AcceptKnock(99); });
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  // Accept needs both a token and a stream. With these it empties the slot, the second knock fills
  // it and releases the table, and only then can id 99 be looked up.
  auto theirs = f.plugin->OpenStream().value();
  auto first = listener->Accept();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(second.get().has_value());
  ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(other.get()->Message(), "no listener for id 99");
}

TEST(ClientMuxerTest, AnAcceptWaitingForAStreamGetsTheSessionsShutdownReason) {
  Fixture f;
  auto listener = f.muxer->Listener(2, std::make_shared<Signal>());
  EXPECT_FALSE(f.muxer->AcceptKnock(2).has_value());
  auto accepted = std::async(std::launch::async, [&] { return listener->Accept(); });
  EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);  // knocked, no stream yet
  f.plugin->Close();  // the plugin's end goes: our receive loop sees the connection close
  ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
  auto r = accepted.get();
  ASSERT_FALSE(r.ok());
  // The connection's end is the reason.
  EXPECT_EQ(r.error().Message(), "EOF");
  EXPECT_EQ(f.muxer->Session()->ShutdownErr().ToError().Message(), "EOF");
  // The cause stays in ShutdownErr; a new stream on the ended session is refused with "session
  // shutdown" instead.
  auto d = f.muxer->Dial();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), "error dialling new client stream: session shutdown");
}

TEST(ClientMuxerTest, DialOpensAStreamThePluginAccepts) {
  Fixture f;
  auto conn = f.muxer->Dial();
  ASSERT_TRUE(conn.ok());
  ASSERT_FALSE(conn.value()->Write("ping").has_value());
  auto theirs = f.plugin->AcceptStream().value();
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(theirs->Read(buf).N, 4u);
  theirs->Close();
  EXPECT_EQ(ReadSome(*conn.value()), "");  // end of stream reads as 0 bytes
}

TEST(ClientMuxerTest, DialAfterShutdownWrapsTheSessionError) {
  Fixture f;
  EXPECT_FALSE(f.muxer->Close().has_value());
  auto r = f.muxer->Dial();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "error dialling new client stream: session shutdown");
  // The session's error stays reachable as the cause, so callers can inspect it without parsing
  // the combined message.
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "session shutdown");
}

TEST(ClientMuxerTest, SessionLinesReachTheSubLoggerWithTheirLevels) {
  // Lends only its memory output. The muxer under test gets a second socket pair whose far end has
  // no session, so frames can be written by hand.
  Fixture g;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  opts.Output = g.out;
  opts.DisableTime = true;
  auto m = GRPCClientMuxer::FromConn(vyrlog::New(opts), std::make_unique<skeinet::FdConn>(sv[0]))
               .value();
  skeinet::Header h;
  // The arguments are type, flags, stream id and length, as the logged text shows. Stream 9 was
  // never opened, which gives a warning and leaves the session running for the next frame.
  h.Encode(skeinet::typeWindowUpdate, 0, 9, 0);
  ASSERT_EQ(::write(sv[1], h.Bytes().data(), 12), 12);
  h.Encode(skeinet::typeGoAway, 0, 0, 1);
  ASSERT_EQ(::write(sv[1], h.Bytes().data(), 12), 12);
  // The go-away frame ends the session, so this wait makes sure both frames have been handled
  // before the records are read.
  ASSERT_TRUE(m->Session()->CloseChan().Wait(skeinet::Clock::now() + 20s));
  m->Close();
  ::close(sv[1]);
  auto records = g.out->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Level, vyrlog::Level::Warn);
  EXPECT_EQ(records[0].Bytes,
            "[WARN]  plugin.skeinet: skeinet: frame for missing stream: Vsn:0 Type:1 Flags:0 "
            "StreamID:9 Length:0\n");
  EXPECT_EQ(records[1].Level, vyrlog::Level::Error);
  EXPECT_EQ(records[1].Bytes, "[ERROR] plugin.skeinet: skeinet: received protocol error go away\n");
}

TEST(ClientMuxerTest, NewMuxerReportsAnUnreachableAddress) {
  // The socket file does not exist, so Connect fails and its error comes back with no prefix
  // added.
  auto r = GRPCClientMuxer::NewGRPCClientMuxer(vyrlog::NullLogger(),
                                               {"unix", "/nonexistent/ovpolicy-mux.sock"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "dial unix /nonexistent/ovpolicy-mux.sock: connect: No such file or directory");
}

}  // namespace
}  // namespace ovpolicy::plugrine::internal::grpcmux
