// Stream states, flow control and deadlines against a raw-frame peer.
#include "skeinet/stream.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "skeinet/session.h"
#include "skeinet/test_peer.h"

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::RawPeer;

struct Fixture {
  std::shared_ptr<testing::CaptureLogger> log = std::make_shared<testing::CaptureLogger>();
  std::shared_ptr<Config> config = testing::TestConfig(log);
  RawPeer peer;
  std::shared_ptr<Session> session;
  std::shared_ptr<Stream> s;

  // Starts a client session with stream 2 opened by the peer and accepted here.
  void Start() {
    session = Session::Client(peer.TakeConn(), config).value();
    peer.Send(Frame(typeWindowUpdate, flagSYN, 2, 0));
    s = session->AcceptStream().value();
    EXPECT_EQ(peer.Read(12), Frame(typeWindowUpdate, flagACK, 2, 0));
  }
  // Waits until the stream has reached `want` (the receive loop works on its own thread).
  bool Reaches(StreamState want) {
    return Eventually([&] { return s->State() == want; });
  }
  // Waits until the session's table is empty.
  bool Gone() {
    return Eventually([&] { return session->NumStreams() == 0; });
  }
  template <class F>
  static bool Eventually(F done) {
    const auto until = Clock::now() + testing::kEventWait;
    while (!done()) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

std::string ReadText(Stream& s, size_t n) {
  std::vector<uint8_t> buf(n);
  IoResult r = s.Read(buf);
  if (r.Err) return "error " + std::string(r.Err.Message());
  return std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.N));
}

TEST(StreamTest, RemoteCloseKeepsBufferedBytesThenEnds) {
  Fixture f;
  f.Start();
  f.peer.SendData(2, 5, flagFIN);
  ASSERT_TRUE(f.Reaches(StreamState::RemoteClose));
  EXPECT_EQ(ReadText(*f.s, 16), "aaaaa");
  EXPECT_EQ(ReadText(*f.s, 16), "error EOF");
  // A stream the peer half-closed can still be written.
  EXPECT_FALSE(f.s->Write(std::vector<uint8_t>{'o', 'k'}).Err);
  std::vector<uint8_t> want = Frame(typeData, 0, 2, 2);
  want.insert(want.end(), {'o', 'k'});
  EXPECT_EQ(f.peer.Read(14), want);
}

TEST(StreamTest, ResetFailsReadsAndWritesAndDropsTheStream) {
  Fixture f;
  f.Start();
  f.peer.SendData(2, 5);
  f.peer.Send(Frame(typeWindowUpdate, flagRST, 2, 0));
  ASSERT_TRUE(f.Reaches(StreamState::Reset));
  EXPECT_EQ(ReadText(*f.s, 16), "error connection reset");
  EXPECT_EQ(f.s->Write(std::vector<uint8_t>{1}).Err, ErrConnectionReset);
  EXPECT_TRUE(f.Gone());
}

TEST(StreamTest, LocalCloseSendsFinAndStillReads) {
  Fixture f;
  f.Start();
  EXPECT_FALSE(f.s->Close());
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagFIN, 2, 0));
  EXPECT_EQ(f.s->Write(std::vector<uint8_t>{1}).Err, ErrStreamClosed);
  f.peer.SendData(2, 3);
  EXPECT_EQ(ReadText(*f.s, 8), "aaa");
  f.peer.Send(Frame(typeWindowUpdate, flagFIN, 2, 0));
  ASSERT_TRUE(f.Reaches(StreamState::Closed));
  EXPECT_TRUE(f.Gone());
  EXPECT_FALSE(f.s->Close());  // does nothing more
  EXPECT_TRUE(f.peer.Read(1, 100ms).empty());
  EXPECT_EQ(ReadText(*f.s, 8), "error EOF");
}

TEST(StreamTest, CloseTimerResetsWhenNoFinComes) {
  Fixture f;
  f.config->StreamCloseTimeout = 100ms;
  f.Start();
  f.s->Close();
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagFIN, 2, 0));
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagRST, 2, 0));
  EXPECT_EQ(f.s->State(), StreamState::Closed);
  EXPECT_TRUE(f.Gone());
}

TEST(StreamTest, FinBeforeTheTimerStopsIt) {
  // The peer's FIN must be handled before the close timer's deadline. Handled later (a loaded
  // machine), the reset may rightly come: the case is then run again with a longer timeout.
  for (auto timeout = 100ms; timeout <= 6400ms; timeout *= 2) {
    Fixture f;
    f.config->StreamCloseTimeout = timeout;
    f.Start();
    const auto closed = Clock::now();  // the timer starts later, inside Close
    f.s->Close();
    EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagFIN, 2, 0));
    f.peer.Send(Frame(typeWindowUpdate, flagFIN, 2, 0));
    ASSERT_TRUE(f.Reaches(StreamState::Closed));
    // Gone from the table after the timer was cancelled; before the deadline, so by the FIN.
    ASSERT_TRUE(f.Gone());
    if (Clock::now() >= closed + timeout) continue;
    EXPECT_TRUE(f.peer.Read(12, timeout + 200ms).empty());  // no reset follows
    return;
  }
  FAIL() << "no FIN was handled within its close timeout";
}

TEST(StreamTest, CloseAfterRemoteCloseFinishesAtOnce) {
  Fixture f;
  f.Start();
  f.peer.Send(Frame(typeWindowUpdate, flagFIN, 2, 0));
  ASSERT_TRUE(f.Reaches(StreamState::RemoteClose));
  f.s->Close();
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, flagFIN, 2, 0));
  EXPECT_EQ(f.s->State(), StreamState::Closed);
  EXPECT_EQ(f.session->NumStreams(), 0);
}

TEST(StreamTest, DeadlinesInThePast) {
  Fixture f;
  f.Start();
  f.s->SetDeadline(Clock::now() - 1s);
  const auto start = Clock::now();
  EXPECT_EQ(ReadText(*f.s, 4), "error i/o deadline reached");
  EXPECT_LT(Clock::now() - start, 5s);  // at once; without data nothing else would end it
  f.peer.SendData(2, 3);
  // Buffered bytes come back despite the deadline, once they have arrived.
  std::string got;
  EXPECT_TRUE(Fixture::Eventually([&] {
    got = ReadText(*f.s, 4);
    return got != "error i/o deadline reached";
  }));
  EXPECT_EQ(got, "aaa");
  // A writer without window fails at once too.
  f.peer.Send(Frame(typeWindowUpdate, 0, 2, 0));
  std::vector<uint8_t> big(262144 + 10, 'q');
  auto write = std::async(std::launch::async, [&] { return f.s->Write(big); });
  EXPECT_EQ(f.peer.ReadHeader().Length(), 262144u);
  EXPECT_EQ(f.peer.Read(262144).size(), 262144u);
  IoResult w = write.get();
  EXPECT_EQ(w.N, 262144u);
  EXPECT_EQ(w.Err, ErrDeadlineReached);
}

TEST(StreamTest, NewDeadlineWakesAWaitingReader) {
  Fixture f;
  f.Start();
  auto r = std::async(std::launch::async, [&] { return ReadText(*f.s, 4); });
  EXPECT_EQ(r.wait_for(100ms), std::future_status::timeout);
  f.s->SetReadDeadline(Clock::now() + 50ms);
  ASSERT_EQ(r.wait_for(testing::kEventWait), std::future_status::ready);
  EXPECT_EQ(r.get(), "error i/o deadline reached");
}

TEST(StreamTest, ShutdownWakesReadersAndWriters) {
  Fixture f;
  f.Start();
  auto r = std::async(std::launch::async, [&] { return ReadText(*f.s, 4); });
  std::vector<uint8_t> big(262144 + 10, 'q');
  auto w = std::async(std::launch::async, [&] { return f.s->Write(big); });
  EXPECT_EQ(f.peer.ReadHeader().Length(), 262144u);
  EXPECT_EQ(f.peer.Read(262144).size(), 262144u);
  std::this_thread::sleep_for(50ms);  // likely both wait by now; either way the close ends them
  f.session->Close();
  EXPECT_EQ(r.get(), "error EOF");
  IoResult wr = w.get();
  EXPECT_EQ(wr.N, 262144u);
  EXPECT_EQ(wr.Err, ErrStreamClosed);
}

TEST(StreamTest, FinOnDataGivesThePayloadBeforeTheEnd) {
  Fixture f;
  f.Start();
  // The header with FIN comes first and its payload later: a reader that starts in between
  // must wait for the payload instead of reporting the end of the stream.
  f.peer.Send(Frame(typeData, flagFIN, 2, 5));
  ASSERT_TRUE(f.Reaches(StreamState::RemoteClose));
  auto first = std::async(std::launch::async, [&] { return ReadText(*f.s, 16); });
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  f.peer.Send({'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(first.get(), "hello");
  EXPECT_EQ(ReadText(*f.s, 16), "error EOF");
}

TEST(StreamTest, WaitingReaderGetsAFrameInOrderAndGrantsItsWindow) {
  Fixture f;
  f.Start();
  // A reader with a 4-byte buffer waits; a 10-byte frame then a 3-byte frame arrive.
  auto first = std::async(std::launch::async, [&] { return ReadText(*f.s, 4); });
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  std::vector<uint8_t> frames = Frame(typeData, 0, 2, 10);
  for (char c : std::string("0123456789")) frames.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> second = Frame(typeData, 0, 2, 3);
  for (char c : std::string("abc")) second.push_back(static_cast<uint8_t>(c));
  frames.insert(frames.end(), second.begin(), second.end());
  f.peer.Send(frames);
  EXPECT_EQ(first.get(), "0123");
  std::string rest;
  while (rest.size() < 9) {
    std::string got = ReadText(*f.s, 64);
    ASSERT_EQ(got.rfind("error", 0), std::string::npos) << got;
    rest += got;
  }
  EXPECT_EQ(rest, "456789abc");
  // Bytes taken through either path count as read: 131072 more and half a window is due.
  f.peer.SendData(2, 131072 - 13);
  size_t got = 0;
  std::vector<uint8_t> buf(131072);
  while (got < 131072 - 13) {
    IoResult r = f.s->Read(buf);
    ASSERT_FALSE(r.Err);
    got += r.N;
  }
  EXPECT_EQ(f.peer.Read(12), Frame(typeWindowUpdate, 0, 2, 131072));
}

TEST(StreamTest, ShrinkDropsOnlyAnEmptyBuffer) {
  Fixture f;
  f.Start();
  f.peer.SendData(2, 6);
  EXPECT_EQ(ReadText(*f.s, 3), "aaa");
  f.s->Shrink();  // 3 bytes still held: kept
  EXPECT_EQ(ReadText(*f.s, 8), "aaa");
  f.s->Shrink();
  f.peer.SendData(2, 2);
  EXPECT_EQ(ReadText(*f.s, 8), "aa");
}

TEST(StreamTest, StreamOutlivesItsSession) {
  Fixture f;
  f.Start();
  f.peer.SendData(2, 4);
  ASSERT_EQ(ReadText(*f.s, 2), "aa");
  std::shared_ptr<Stream> s = f.s;
  f.s.reset();
  f.session.reset();  // closes and joins
  EXPECT_EQ(ReadText(*s, 8), "aa");
  EXPECT_EQ(ReadText(*s, 8), "error EOF");
  EXPECT_TRUE(s->Write(std::vector<uint8_t>{1}).Err);
  EXPECT_FALSE(s->Close());
}

}  // namespace
}  // namespace ovpolicy::skeinet
