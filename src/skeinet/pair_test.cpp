// Two sessions over one socketpair: a client and the other side, each ours.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "skeinet/session.h"
#include "skeinet/stream.h"
#include "skeinet/test_peer.h"

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;

// A connection that counts the bytes read through it.
class CountingConn final : public Conn {
 public:
  // The counter is shared because the session takes ownership of the connection, while the test
  // still has to read the count.
  CountingConn(std::unique_ptr<Conn> inner, std::shared_ptr<std::atomic<size_t>> read)
      : inner_(std::move(inner)), read_(std::move(read)) {}
  IoResult Read(std::span<uint8_t> buf) override {
    IoResult r = inner_->Read(buf);
    *read_ += r.N;
    return r;
  }
  IoResult Write(std::span<const uint8_t> data) override { return inner_->Write(data); }
  Error Close() override { return inner_->Close(); }
  size_t TryWrite(std::span<const uint8_t> a, std::span<const uint8_t> b) override {
    return inner_->TryWrite(a, b);
  }
  // Bytes taken by polling count too, so the total does not depend on which way the reader got
  // them.
  std::optional<IoResult> TryRead(std::span<uint8_t> buf) override {
    std::optional<IoResult> r = inner_->TryRead(buf);
    if (r) *read_ += r->N;
    return r;
  }
  // Must be forwarded: the base class answers false, which would hide that the inner connection
  // can be polled.
  bool ReadsWithoutWaiting() const override { return inner_->ReadsWithoutWaiting(); }

 private:
  std::unique_ptr<Conn> inner_;
  std::shared_ptr<std::atomic<size_t>> read_;
};

// Both sessions log to one capture logger, so an empty log speaks for both sides.
struct Pair {
  std::shared_ptr<testing::CaptureLogger> log = std::make_shared<testing::CaptureLogger>();
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;
  std::shared_ptr<std::atomic<size_t>> clientRead = std::make_shared<std::atomic<size_t>>(0);

  // `tune` runs once on each side's config, before either session exists.
  explicit Pair(std::function<void(Config&)> tune = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto cc = testing::TestConfig(log);
    auto sc = testing::TestConfig(log);
    if (tune) {
      tune(*cc);
      tune(*sc);
    }
    client = Session::Client(
                 std::make_unique<CountingConn>(std::make_unique<FdConn>(fds[0]), clientRead), cc)
                 .value();
    server = Session::NewSession(sc, std::make_unique<FdConn>(fds[1]), false);
  }
};

// Waits until `done` holds or the test's bound has passed; returns whether it holds.
template <class F>
bool Eventually(F done) {
  // The condition is tested before the time limit, so one that already holds returns true without
  // sleeping.
  const auto until = Clock::now() + testing::kEventWait;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes on each run.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Reads until end of stream.
std::vector<uint8_t> ReadAll(Stream& s) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(70000);
  for (;;) {
    IoResult r = s.Read(buf);
    // The bytes are kept before the error is looked at, so data that came along with an error is
    // not lost.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.N));
    if (r.Err) {
      // An end other than `ErrEOF` is recorded as a failure, yet the bytes so far are returned for
      // the caller to compare.
      EXPECT_EQ(r.Err, ErrEOF);
      return out;
    }
  }
}

TEST(PairTest, OpenAcceptEchoAndHalfClose) {
  Pair p;
  auto c = p.client->OpenStream().value();
  auto s = p.server->AcceptStream().value();
  EXPECT_EQ(s->StreamID(), 1u);
  // 3 << 20 is 3145728 bytes, twelve times `initialStreamWindow`. The write therefore needs the
  // other end to read meanwhile, hence a thread of its own.
  const auto data = Pattern(3 << 20, 1);  // many windows' worth
  auto writer = std::async(std::launch::async, [&] {
    EXPECT_FALSE(c->Write(data).Err);
    c->Close();
  });
  EXPECT_EQ(ReadAll(*s), data);
  writer.get();
  // The half-closed stream still carries the other direction.
  ASSERT_FALSE(s->Write(std::vector<uint8_t>{'b', 'y', 'e'}).Err);
  s->Close();
  auto back = ReadAll(*c);
  EXPECT_EQ(std::string(back.begin(), back.end()), "bye");
  // Streams leave the counts some time after the closes, so this waits first. Its result is
  // ignored because the checks below show the actual numbers on failure.
  Eventually([&] { return p.client->NumStreams() == 0 && p.server->NumStreams() == 0; });
  EXPECT_EQ(p.client->NumStreams(), 0);
  EXPECT_EQ(p.server->NumStreams(), 0);
  EXPECT_TRUE(p.log->Lines().empty());
}

TEST(PairTest, PingAndKeepAlive) {
  // The short interval lets the twenty headers awaited below, 20 * 12 = 240 bytes, arrive soon.
  Pair p([](Config& c) {
    c.EnableKeepAlive = true;
    c.KeepAliveInterval = 10ms;
  });
  auto rtt = p.client->Ping();
  ASSERT_TRUE(rtt.ok());
  EXPECT_GT(rtt.value().count(), 0);
  // Twenty frames from the other side: pings and answers of both keep-alive tasks.
  EXPECT_TRUE(Eventually([&] { return p.clientRead->load() >= 20 * headerSize; }));
  ASSERT_TRUE(p.client->Ping().ok());  // all that came before it has been handled
  EXPECT_FALSE(p.client->IsClosed());
  EXPECT_FALSE(p.server->IsClosed());
  EXPECT_TRUE(p.log->Lines().empty());
}

TEST(PairTest, HundredStreamsInParallel) {
  Pair p;
  constexpr int kStreams = 100;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Accepting runs beside the opening threads, and each accepted stream gets its own echo thread,
  // so a slow stream does not hold up the others.
  std::thread acceptor([&] {
    std::vector<std::thread> echo;
    for (int i = 0; i < kStreams; ++i) {
      auto s = p.server->AcceptStream();
      if (!s.ok()) break;
      echo.emplace_back([s = s.value()] {
        // Echoing starts at the end of the input, so the client has to close its side before it
        // waits for the answer.
        auto in = ReadAll(*s);
        s->Write(in);
        s->Close();
      });
    }
    for (auto& t : echo) t.join();
  });
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] {
      auto s = p.client->OpenStream();
      if (!s.ok()) return;
      // Sizes run from 40000 to 40000 + 99 * 997 = 138703 bytes. Size and seed differ per stream,
      // so data that crossed between streams would not match.
      const auto data = Pattern(40000 + i * 997, static_cast<uint32_t>(i));
      if (s.value()->Write(data).Err) return;
      s.value()->Close();
      // Failures above return without counting, so they show up as a shortfall in `good`.
      if (ReadAll(*s.value()) == data) ++good;
    });
  }
  for (auto& t : threads) t.join();
  acceptor.join();
  EXPECT_EQ(good.load(), kStreams);
}

TEST(PairTest, ReadersAndWritersWhileStreamsAndSessionClose) {
  Pair p;
  constexpr int kStreams = 32;
  std::vector<std::shared_ptr<Stream>> ours, theirs;
  for (int i = 0; i < kStreams; ++i) {
    ours.push_back(p.client->OpenStream().value());
    // Accepting right after each open makes `ours[i]` and `theirs[i]` the two ends of one stream.
    theirs.push_back(p.server->AcceptStream().value());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    for (auto* side : {&ours, &theirs}) {
      auto s = (*side)[static_cast<size_t>(i)];
      // Two writers and two readers for each end make 32 * 2 * 4 = 256 threads.
      for (int k = 0; k < 2; ++k) {
        threads.emplace_back([s] {
          std::vector<uint8_t> buf(1000, 'w');
          // Two writers send up to 2 * 200 * 1000 = 400000 bytes per end, more than
          // `initialStreamWindow`, so they depend on the readers at the other end.
          for (int n = 0; n < 200; ++n) {
            if (s->Write(buf).Err) return;
          }
        });
        threads.emplace_back([s] {
          std::vector<uint8_t> buf(777);
          // Reads until an error, so these threads finish through the closes below.
          while (!s->Read(buf).Err) {}
        });
      }
    }
  }
  std::this_thread::sleep_for(20ms);
  // Closes the client's end of 16 streams; the other 16 are still open when the sessions close.
  for (int i = 0; i < kStreams; i += 2) ours[static_cast<size_t>(i)]->Close();
  std::this_thread::sleep_for(20ms);
  // Both sessions close before the joins, because threads may still be blocked in a read or write.
  p.client->Close();
  p.server->Close();
  for (auto& t : threads) t.join();
  for (auto& s : ours) EXPECT_EQ(s->State(), StreamState::Closed);
}

}  // namespace
}  // namespace ovpolicy::skeinet
