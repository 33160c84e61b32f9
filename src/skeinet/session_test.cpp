// The session against a raw-frame peer: the wire bytes are checked from outside.
#include "skeinet/session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "skeinet/stream.h"
#include "skeinet/test_peer.h"

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;
using testing::CaptureLogger;
using testing::Frame;
using testing::RawPeer;

// Joins one session to a raw peer that handles the frames by hand. Tests change config before
// calling Start, because the session is built from it there. The helpers read the frames they
// cause, so the next read starts at the following frame.
struct Fixture {
  std::shared_ptr<CaptureLogger> log = std::make_shared<CaptureLogger>();
  std::shared_ptr<Config> config = testing::TestConfig(log);
  RawPeer peer;
  std::shared_ptr<Session> session;

  // A failed ASSERT_TRUE leaves only this function, not the test, and session then stays null.
  void Start(bool client = true) {
    if (client) {
      auto r = Session::Client(peer.TakeConn(), config);
      ASSERT_TRUE(r.ok());
      session = r.value();
    } else {
      session = Session::NewSession(config, peer.TakeConn(), false);
    }
  }
  // Opens a stream and checks its SYN frame.
  std::shared_ptr<Stream> Open(uint32_t wantID) {
    auto r = session->OpenStream();
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return nullptr;
    // The delta is 0 because the configured window equals the starting 262144 bytes. A test with a
    // larger window has to check its SYN itself.
    EXPECT_EQ(peer.Read(12), Frame(typeWindowUpdate, flagSYN, wantID, 0));
    return r.value();
  }
  // The peer opens stream `id`; we accept it and send the ACK.
  std::shared_ptr<Stream> Accept(uint32_t id) {
    peer.Send(Frame(typeWindowUpdate, flagSYN, id, 0));
    auto r = session->AcceptStream();
    EXPECT_TRUE(r.ok());
    // Once the ACK can be read, SendFlags has moved the stream to Established, so later frames
    // from it carry no owed flag.
    EXPECT_EQ(peer.Read(12), Frame(typeWindowUpdate, flagACK, id, 0));
    return r.ok() ? r.value() : nullptr;
  }
  // Waits until the session has shut down and returns the reason.
  std::string Ended() {
    // The wait is bounded, so a session that does not end by itself fails here, before the Close
    // below could hide it.
    EXPECT_TRUE(session->CloseChan().Wait(Clock::now() + testing::kEventWait));
    session->Close();  // returns once the first close has finished
    return std::string(session->ShutdownErr().Message());
  }
};

TEST(SessionTest, ClientRefusesABadConfiguration) {
  RawPeer peer;
  auto c = std::make_shared<Config>();
  // A backlog of zero leaves no room for even one unacknowledged stream, so Client returns an
  // error instead of a session.
  c->AcceptBacklog = 0;
  auto r = Session::Client(peer.TakeConn(), c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "backlog must be positive");
}

TEST(SessionTest, ClientStreamsGetOddIdsServerEven) {
  Fixture f;
  f.Start();
  // Ids rise by two on each side, so both ends can open streams without choosing the same number.
  for (uint32_t id : {1u, 3u, 5u}) EXPECT_EQ(f.Open(id)->StreamID(), id);
  Fixture g;
  g.Start(false);
  for (uint32_t id : {2u, 4u}) EXPECT_EQ(g.Open(id)->StreamID(), id);
}

TEST(SessionTest, AddressesWithoutConnectionAddresses) {
  Fixture f;
  f.Start();
  EXPECT_EQ(f.session->LocalAddr()->Network(), "skeinet");
  EXPECT_EQ(f.session->LocalAddr()->String(), "skeinet:local");
  EXPECT_EQ(f.session->RemoteAddr()->String(), "skeinet:remote");
  EXPECT_EQ(f.Open(1)->RemoteAddr()->String(), "skeinet:remote");
}

// An opened stream holds a backlog place until the peer answers it. ProcessFlags calls
// EstablishStream for an ACK and CloseStream for an RST, and either must let the second open go
// on.
TEST(SessionTest, BacklogOfOneMakesTheSecondOpenWaitForTheAck) {
  for (bool byClose : {false, true}) {
    Fixture f;
    f.config->AcceptBacklog = 1;
    f.Start();
    auto first = f.Open(1);
    auto second = std::async(std::launch::async, [&] { return f.session->OpenStream(); });
    EXPECT_EQ(second.wait_for(150ms), std::future_status::timeout);
    if (byClose) {
      f.peer.Send(Frame(typeWindowUpdate, flagRST, 1, 0));
    } else {
      f.peer.Send(Frame(typeWindowUpdate, flagACK, 1, 0));
    }
    ASSERT_EQ(second.wait_for(testing::kEventWait), std::future_status::ready);
    EXPECT_EQ(second.get().value()->StreamID(), 3u);
    EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagSYN, 3, 0));
  }
}

TEST(SessionTest, FirstWindowUpdateGrantsTheLargerWindow) {
  Fixture f;
  f.config->MaxStreamWindowSize = 1048576;
  f.Start();
  ASSERT_TRUE(f.session->OpenStream().ok());
  // The window starts at 262144 bytes and nothing is held, so the SYN carries the rest: 1048576 -
  // 0 - 262144 = 786432.
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagSYN, 1, 786432));
}

TEST(SessionTest, ReadGrantsWindowOnceHalfCanBeGiven) {
  Fixture f;
  f.Start();
  auto s = f.Accept(2);
  f.peer.SendData(2, 200000);
  std::vector<uint8_t> buf(150000);
  size_t got = 0;
  // Reads below half a window grant nothing; the read that makes 150000 grants it all.
  while (got < 150000) {
    // Later reads overwrite earlier bytes, as only the count matters. Asking for no more than is
    // missing makes the total exactly 150000.
    IoResult r = s->Read(std::span<uint8_t>(buf.data(), 150000 - got));
    ASSERT_FALSE(r.Err);
    got += r.N;
  }
  // The data took the window down to 62144 and 50000 bytes are still held, so the grant is 262144
  // - 50000 - 62144 = 150000. That is above 131072, the half below which an update without flags
  // is not sent.
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, 0, 2, 150000));
}

TEST(SessionTest, WriteStopsAtTheSendWindow) {
  Fixture f;
  f.Start();
  auto s = f.Accept(2);
  std::vector<uint8_t> data(600000, 'x');
  // Write blocks when the window is used up, so it needs its own thread. The destructor of this
  // future waits for the task, and s and data are declared earlier, so they outlive it.
  auto w = std::async(std::launch::async, [&] { return s->Write(data); });
  Header h = f.peer.ReadHeader();
  EXPECT_EQ(h.MsgType(), typeData);
  EXPECT_EQ(h.Flags(), 0);
  EXPECT_EQ(h.Length(), 262144u);
  EXPECT_EQ(f.peer.Read(262144).size(), 262144u);
  // With the window at 0 not one more byte may follow, and the write has to stay blocked.
  EXPECT_TRUE(f.peer.Read(1, 150ms).empty());
  EXPECT_EQ(w.wait_for(0ms), std::future_status::timeout);
  // The grant exceeds the 600000 - 262144 = 337856 bytes left, so a single further frame finishes
  // the write.
  f.peer.Send(Frame(typeWindowUpdate, 0, 2, 400000));
  h = f.peer.ReadHeader();
  EXPECT_EQ(h.Length(), 337856u);
  EXPECT_EQ(f.peer.Read(337856).size(), 337856u);
  IoResult r = w.get();
  EXPECT_EQ(r.N, 600000u);
  EXPECT_FALSE(r.Err);
}

// The ACK goes out with the accept, and SendFlags reports it only once, so the data frame after it
// has flags 0.
TEST(SessionTest, DataCarriesTheOwedAck) {
  Fixture f;
  f.Start();
  f.peer.Send(Frame(typeWindowUpdate, flagSYN, 2, 0));
  // Not accepted yet: a write from an accepted stream would carry ACK. Accept sends it first.
  auto s = f.session->AcceptStream().value();
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagACK, 2, 0));
  ASSERT_FALSE(s->Write(std::vector<uint8_t>{'h', 'i'}).Err);
  std::vector<uint8_t> want = Frame(typeData, 0, 2, 2);
  want.push_back('h');
  want.push_back('i');
  EXPECT_EQ(f.peer.Read(14), want);
}

// One input that must end a session in which stream 2 is already accepted, with the reason and the
// traces it has to leave.
struct FatalCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* reason;
  bool goAway;  // a GoAway with code 1 goes out first
  // The whole log in order, so an extra line fails the case too.
  std::vector<std::string> log;
};

TEST(SessionTest, BadInputEndsTheSession) {
  // One byte more than the untouched window of stream 2, which is what ReadData has to refuse.
  std::vector<uint8_t> over = Frame(typeData, 0, 2, 262145);
  over.resize(over.size() + 262145, 'a');
  const std::vector<FatalCase> cases = {
      {"version 1",
       {1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
       "invalid protocol version",
       false,
       {"[ERR] skeinet: Invalid protocol version: 1"}},
      {"type 4", Frame(4, 0, 0, 0), "invalid msg type", false, {}},
      {"go away 1",
       Frame(typeGoAway, 0, 0, 1),
       "skeinet protocol error",
       false,
       {"[ERR] skeinet: received protocol error go away"}},
      {"go away 2",
       Frame(typeGoAway, 0, 0, 2),
       "remote skeinet internal error",
       false,
       {"[ERR] skeinet: received internal error go away"}},
      {"go away 9",
       Frame(typeGoAway, 0, 0, 9),
       "unexpected go away received",
       false,
       {"[ERR] skeinet: received unexpected go away"}},
      {"duplicate SYN",
       Frame(typeWindowUpdate, flagSYN, 2, 0),
       "duplicate stream initiated",
       true,
       {"[ERR] skeinet: duplicate stream declared"}},
      {"second FIN",
       [] {
         // The first FIN is allowed and moves the stream to RemoteClose, the state 5 named in the
         // log. The second one finds it there and is refused.
         auto a = Frame(typeWindowUpdate, flagFIN, 2, 0);
         auto b = Frame(typeWindowUpdate, flagFIN, 2, 0);
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       "unexpected flag",
       true,
       {"[ERR] skeinet: unexpected FIN flag in state 5"}},
      {"beyond the window",
       over,
       "recv window exceeded",
       true,
       {"[ERR] skeinet: receive window exceeded (stream: 2, remain: 262144, recv: 262145)"}},
      {"truncated header", {0, 1, 0}, "EOF", false, {}},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Start();
    auto s = f.Accept(2);  // stream 2 exists
    f.peer.Send(c.bytes);
    // Three bytes are less than a header, so the session would wait for the other nine. Closing
    // the connection turns that wait into EOF.
    if (std::string(c.name) == "truncated header") f.peer.Close();
    EXPECT_EQ(f.Ended(), c.reason);
    auto accepted = f.session->AcceptStream();
    ASSERT_FALSE(accepted.ok());
    EXPECT_EQ(accepted.error().Message(), c.reason);
    if (c.goAway) {
      // Read before the EOF check below, since the frame has to reach the peer ahead of the end of
      // the connection.
      EXPECT_EQ(f.peer.Read(12), Frame(typeGoAway, 0, 0, 1));
    }
    // In the truncated case the peer closed its own connection, so it has nothing left to watch.
    if (std::string(c.name) != "truncated header") {
      EXPECT_TRUE(f.peer.SeesEOF());
    }
    EXPECT_EQ(f.log->Lines(), c.log);
    EXPECT_EQ(s->State(), StreamState::Closed);
    // WriteOnce looks at the stream's state before it sends, so the error is the stream's and not
    // the session's.
    EXPECT_EQ(s->Write(std::vector<uint8_t>{1}).Err, ErrStreamClosed);
  }
}

TEST(SessionTest, NormalGoAwayStopsOpensOnly) {
  Fixture f;
  f.Start();
  auto s = f.Accept(2);
  // Code 0 is the ordinary go-away. Unlike the codes in BadInputEndsTheSession, it leaves the
  // session and its streams running.
  f.peer.Send(Frame(typeGoAway, 0, 0, 0));
  f.peer.SendData(2, 3);
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(s->Read(buf).N, 3u);  // the go-away was handled before the data
  auto r = f.session->OpenStream();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrRemoteNotAccepting);
  EXPECT_FALSE(f.session->IsClosed());
}

TEST(SessionTest, LocalGoAwayResetsLaterSyns) {
  Fixture f;
  f.Start();
  EXPECT_FALSE(f.session->GoAway());
  EXPECT_EQ(f.peer.Read(12), Frame(typeGoAway, 0, 0, 0));
  f.peer.Send(Frame(typeWindowUpdate, flagSYN, 2, 0));
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagRST, 2, 0));
  // A refused SYN leaves no stream behind that would count or wait to be accepted.
  EXPECT_EQ(f.session->NumStreams(), 0);
  EXPECT_EQ(f.Open(1)->StreamID(), 1u);  // this side may still open
}

TEST(SessionTest, FullBacklogResetsTheNextSyn) {
  Fixture f;
  f.config->AcceptBacklog = 2;
  f.Start();
  // Nothing is accepted here, so 2 and 4 fill both places and only 6 is refused.
  for (uint32_t id : {2u, 4u, 6u}) f.peer.Send(Frame(typeWindowUpdate, flagSYN, id, 0));
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagRST, 6, 0));
  f.peer.Send(Frame(typePing, flagSYN, 0, 1));  // answered once the frames before it are done
  EXPECT_EQ(f.peer.Read(12), Frame(typePing, flagACK, 0, 1));
  // The two waiting streams survive: a full backlog costs the newcomer its stream, not the
  // session.
  EXPECT_EQ(f.session->NumStreams(), 2);
  EXPECT_FALSE(f.session->IsClosed());
  // The refused stream's frame is then handled as one for an unknown stream.
  EXPECT_EQ(f.log->Lines(), (std::vector<std::string>{
                                "[WARN] skeinet: backlog exceeded, forcing connection reset",
                                "[WARN] skeinet: frame for missing stream: Vsn:0 Type:1 Flags:1 "
                                "StreamID:6 Length:0"}));
}

TEST(SessionTest, FramesForUnknownStreamsAreSkipped) {
  Fixture f;
  f.Start();
  auto s = f.Accept(2);
  // These ten payload bytes must be read away although no stream wants them, or the next header
  // would be read from the middle of them.
  f.peer.SendData(9, 10);
  f.peer.Send(Frame(typeWindowUpdate, 0, 11, 5));
  f.peer.SendData(2, 4);
  std::vector<uint8_t> buf(8);
  IoResult r = s->Read(buf);
  // Receiving exactly the four bytes sent for stream 2 shows that the frame boundaries held after
  // both skipped frames.
  EXPECT_EQ(r.N, 4u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "aaaa");
  EXPECT_EQ(f.log->Lines(), (std::vector<std::string>{
                                "[WARN] skeinet: Discarding data for stream: 9",
                                "[WARN] skeinet: frame for missing stream: Vsn:0 Type:1 Flags:0 "
                                "StreamID:11 Length:5"}));
}

TEST(SessionTest, PingIsAnsweredAndSent) {
  Fixture f;
  f.Start();
  // A ping request has SYN set, and the reply returns the same value with ACK.
  f.peer.Send(Frame(typePing, flagSYN, 0, 7));
  EXPECT_EQ(f.peer.Read(12), Frame(typePing, flagACK, 0, 7));
  auto ping = std::async(std::launch::async, [&] { return f.session->Ping(); });
  EXPECT_EQ(f.peer.Read(12), Frame(typePing, flagSYN, 0, 0));
  f.peer.Send(Frame(typePing, flagACK, 0, 99));  // unknown ids are ignored
  f.peer.Send(Frame(typePing, flagACK, 0, 0));
  EXPECT_TRUE(ping.get().ok());
}

TEST(SessionTest, PingsAnsweredAtOnceOrLateMeasureTheirRoundTrip) {
  // Quick replies reach a receive loop that still polls, slow ones one that went to sleep.
  // The round trip is timed from the moment the request has been written, so it lies within
  // the call; how much of the reply's delay it covers depends on when the pinging thread ran.
  for (const auto delay : {0us, 2000us}) {
    Fixture f;
    f.Start();
    for (uint32_t id = 0; id < 3; ++id) {
      // Taken before the thread starts, so its start-up and scheduling delays fall inside the
      // upper bound.
      const auto before = Clock::now();
      auto ping = std::async(std::launch::async, [&] { return f.session->Ping(); });
      ASSERT_EQ(f.peer.Read(12), Frame(typePing, flagSYN, 0, id));
      std::this_thread::sleep_for(delay);
      f.peer.Send(Frame(typePing, flagACK, 0, id));
      auto r = ping.get();
      const auto after = Clock::now();
      ASSERT_TRUE(r.ok()) << delay.count();
      EXPECT_GT(r.value().count(), 0) << delay.count();
      EXPECT_LE(r.value(), after - before) << delay.count();
    }
  }
}

TEST(SessionTest, CloseEndsAWaitingPing) {
  Fixture f;
  f.Start();
  auto ping = std::async(std::launch::async, [&] { return f.session->Ping(); });
  // Seeing the request on the wire proves that the ping is under way before Close is called.
  EXPECT_EQ(f.peer.Read(12), Frame(typePing, flagSYN, 0, 0));
  f.session->Close();
  ASSERT_EQ(ping.wait_for(testing::kEventWait), std::future_status::ready);
  EXPECT_EQ(ping.get().error(), ErrSessionShutdown);
}

TEST(SessionTest, UnansweredPingTimesOut) {
  Fixture f;
  // This timeout also limits the wait for a ping's reply, which never comes here.
  f.config->ConnectionWriteTimeout = 100ms;
  f.Start();
  auto r = f.session->Ping();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrDeadlineReached);
  // A ping made by the caller only reports its timeout. A keepalive ping that times out ends the
  // session, as the next test shows.
  EXPECT_FALSE(f.session->IsClosed());
}

TEST(SessionTest, KeepAliveFailureEndsTheSession) {
  Fixture f;
  f.config->EnableKeepAlive = true;
  f.config->KeepAliveInterval = 20ms;
  f.config->ConnectionWriteTimeout = 100ms;
  f.Start();
  // The ping is read but left unanswered, so it fails after its 100 ms and takes the session down.
  EXPECT_EQ(f.peer.Read(12), Frame(typePing, flagSYN, 0, 0));
  EXPECT_EQ(f.Ended(), "keepalive timeout");
  EXPECT_EQ(f.log->Lines(),
            std::vector<std::string>{"[ERR] skeinet: keepalive failed: i/o deadline reached"});
}

TEST(SessionTest, OpenWithoutAckTimesOutAndClosesTheSession) {
  Fixture f;
  f.config->StreamOpenTimeout = 100ms;
  f.Start();
  auto s = f.Open(1);
  // The peer read the SYN but sends no ACK, so the open timer closes the whole session and not
  // just this stream.
  EXPECT_EQ(f.Ended(), "session shutdown");
  EXPECT_EQ(f.log->Lines(), std::vector<std::string>{
                                "[ERR] skeinet: aborted stream open (destination=skeinet:remote): "
                                "i/o deadline reached"});
}

TEST(SessionTest, AckedOpenDoesNotTimeOut) {
  // The ACK must be handled before the open timer's deadline; a ping answered after it shows
  // when it was. Handled later (a loaded machine), the session may rightly close: the case is
  // then run again with a longer timeout.
  for (auto timeout = 100ms; timeout <= 6400ms; timeout *= 2) {
    Fixture f;
    f.config->StreamOpenTimeout = timeout;
    f.Start();
    const auto opened = Clock::now();  // the timer starts later, inside the open
    auto s = f.Open(1);
    f.peer.Send(Frame(typeWindowUpdate, flagACK, 1, 0));
    f.peer.Send(Frame(typePing, flagSYN, 0, 1));
    // Frames are handled in order, so this reply means the ACK before it was processed and the
    // open timer cancelled.
    ASSERT_EQ(f.peer.Read(12), Frame(typePing, flagACK, 0, 1));
    if (Clock::now() >= opened + timeout) continue;
    EXPECT_EQ(s->State(), StreamState::Established);
    std::this_thread::sleep_until(opened + timeout + 150ms);  // past the deadline
    EXPECT_FALSE(f.session->IsClosed());
    EXPECT_EQ(s->State(), StreamState::Established);
    return;
  }
  // Reached only when all seven rounds, from 100 ms doubled up to 6400 ms, were too slow to prove
  // anything.
  FAIL() << "no ACK was handled within its open timeout";
}

TEST(SessionTest, PeerThatNeverReadsGetsAWriteTimeout) {
  Fixture f;
  f.config->ConnectionWriteTimeout = 100ms;
  f.Start();
  auto s = f.Accept(2);
  // Grants 64 MiB on top of the starting window, so that the unread connection and not flow
  // control stops the 32 MiB write.
  f.peer.Send(Frame(typeWindowUpdate, 0, 2, 64u << 20));
  std::vector<uint8_t> data(32u << 20, 'z');
  IoResult r = s->Write(data);
  EXPECT_EQ(r.Err, ErrConnectionWriteTimeout);
  // The exact count depends on timing: if the write starts before the grant is handled, its first
  // frame is only 262144 bytes long and may still go through.
  EXPECT_LT(r.N, data.size());
  EXPECT_FALSE(f.session->IsClosed());
  f.session->Close();  // a frame still being written ends with the connection
}

TEST(SessionTest, PeerClosingTheConnectionEndsWithEOF) {
  Fixture f;
  f.Start();
  auto s = f.Accept(2);
  f.peer.SendData(2, 5);
  f.peer.Close();
  EXPECT_EQ(f.Ended(), "EOF");
  std::vector<uint8_t> buf(16);
  // Bytes that arrived before the end are handed out first, and only the drained stream reports
  // EOF.
  EXPECT_EQ(s->Read(buf).N, 5u);
  EXPECT_EQ(s->Read(buf).Err, ErrEOF);
  auto a = f.session->AcceptStream();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), ErrEOF);
  EXPECT_TRUE(f.log->Lines().empty());
}

TEST(SessionTest, CloseTwiceAndAfterClose) {
  Fixture f;
  f.Start();
  EXPECT_FALSE(f.session->Close());
  // Closing again reports no error, while the calls that need a running session do.
  EXPECT_FALSE(f.session->Close());
  EXPECT_EQ(f.session->OpenStream().error(), ErrSessionShutdown);
  EXPECT_EQ(f.session->Ping().error(), ErrSessionShutdown);
  EXPECT_EQ(f.session->AcceptStream().error(), ErrSessionShutdown);
  EXPECT_EQ(f.session->GoAway(), ErrSessionShutdown);
}

TEST(SessionTest, AcceptWithContextEndsWithTheContext) {
  Fixture f;
  f.Start();
  auto r = f.session->AcceptStreamWithContext(trace::Context().WithTimeout(50ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  auto c = trace::Context().WithCancel();
  // Cancels from another thread after a delay, to give the accept time to be waiting by then.
  std::thread cancel([&] {
    std::this_thread::sleep_for(30ms);
    c.Cancel();
  });
  r = f.session->AcceptStreamWithContext(c.Ctx);
  // Joined before the checks, because a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the program.
  cancel.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context cancelled");
  // A context cancelled before the call ends it at once.
  r = f.session->AcceptStreamWithContext(c.Ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "context cancelled");
}

}  // namespace
}  // namespace ovpolicy::skeinet
