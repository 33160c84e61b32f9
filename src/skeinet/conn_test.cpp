#include "skeinet/conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;

std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// The buffered reader's clock in these tests. Only the scripted connection moves it: a look by
// 1 µs, a blocking read by its delay. So the reader sees the same times whatever the load of the
// machine (a thread that loses its processor would otherwise look preempted or slow).
std::chrono::steady_clock::time_point scriptedNow{};
std::chrono::steady_clock::time_point ScriptedNow() { return scriptedNow; }

// A connection that hands out scripted chunks: `TryRead` finds nothing for its first
// `tryMisses` looks (always, when negative), `Read` takes `readDelay` of the scripted clock.
class ScriptedConn final : public Conn {
 public:
  std::deque<std::string> chunks;
  bool tryReads = true;
  int tryMisses = 0;
  std::chrono::microseconds readDelay{0};
  int tryReadCalls = 0;
  int readCalls = 0;

  IoResult Read(std::span<uint8_t> buf) override {
    ++readCalls;
    scriptedNow += readDelay;
    return Take(buf);
  }
  std::optional<IoResult> TryRead(std::span<uint8_t> buf) override {
    ++tryReadCalls;
    scriptedNow += 1us;
    if (tryMisses < 0) return std::nullopt;
    if (tryMisses > 0) {
      --tryMisses;
      return std::nullopt;
    }
    return Take(buf);
  }
  bool ReadsWithoutWaiting() const override { return tryReads; }
  IoResult Write(std::span<const uint8_t> data) override { return {data.size(), {}}; }
  Error Close() override { return {}; }

 private:
  IoResult Take(std::span<uint8_t> buf) {
    if (chunks.empty()) return {0, ErrEOF};
    std::string c = std::move(chunks.front());
    chunks.pop_front();
    std::copy(c.begin(), c.end(), buf.begin());
    return {c.size(), {}};
  }
};

TEST(BufReaderTest, PollsBeforeBlockingOnlyWhileWaitsAreShort) {
  struct Step {
    const char* what;
    int tryMisses;                    // looks that find nothing (-1: all of them)
    std::chrono::microseconds delay;  // how long a blocking read waits
    int reads;                        // blocking reads so far
    int looks;                        // looks taken by this read (-1: many, a whole spin)
  };
  const Step steps[] = {
      {"bytes that turn up while it polls need no blocking read", 3, 0us, 0, 4},
      {"nothing while it polls: it blocks, and waits long", -1, 2000us, 1, -1},
      {"after a long wait it blocks at once", -1, 0us, 2, 0},
      {"after a short wait it polls again", 0, 0us, 2, 1},
  };
  ScriptedConn conn;
  conn.chunks = {"abcd", "efgh", "ijkl", "mnop", "qrst"};
  BufReader r(conn, 64, &ScriptedNow);
  std::array<uint8_t, 4> got{};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    conn.tryMisses = step.tryMisses;
    conn.readDelay = step.delay;
    const int before = conn.tryReadCalls;
    ASSERT_FALSE(r.ReadFull(got, true).Err) << step.what;
    EXPECT_EQ(Text(got), std::string("abcdefghijklmnop").substr(4 * i, 4)) << step.what;
    EXPECT_EQ(conn.readCalls, step.reads) << step.what;
    if (step.looks >= 0) {
      EXPECT_EQ(conn.tryReadCalls - before, step.looks) << step.what;
    } else {
      EXPECT_GT(conn.tryReadCalls - before, 1) << step.what;
    }
  }
  // A read not asked to poll blocks at once.
  const int looks = conn.tryReadCalls;
  ASSERT_FALSE(r.ReadFull(got).Err);
  EXPECT_EQ(Text(got), "qrst");
  EXPECT_EQ(conn.tryReadCalls, looks);
  EXPECT_EQ(conn.readCalls, 3);
  // The end found while polling ends the read without a blocking one.
  EXPECT_EQ(r.ReadFull(got, true).Err, ErrEOF);
  EXPECT_EQ(conn.tryReadCalls, looks + 1);
  EXPECT_EQ(conn.readCalls, 3);
}

TEST(BufReaderTest, ConnectionsThatCannotPollOnlyBlock) {
  ScriptedConn conn;
  conn.chunks = {"ab", "cd"};
  conn.tryReads = false;
  BufReader r(conn, 64, &ScriptedNow);
  std::array<uint8_t, 4> got{};
  ASSERT_FALSE(r.ReadFull(got, true).Err);
  EXPECT_EQ(Text(got), "abcd");
  EXPECT_EQ(conn.tryReadCalls, 0);
  EXPECT_EQ(conn.readCalls, 2);
}

TEST(FdConnTest, TryReadNeverWaits) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdConn conn(fds[0]);
  EXPECT_TRUE(conn.ReadsWithoutWaiting());
  std::array<uint8_t, 8> buf{};
  EXPECT_FALSE(conn.TryRead(buf).has_value());
  ASSERT_EQ(::write(fds[1], "hi", 2), 2);
  std::optional<IoResult> r = conn.TryRead(buf);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Err);
  EXPECT_EQ(Text(std::span(buf).first(r->N)), "hi");
  ::shutdown(fds[1], SHUT_WR);
  r = conn.TryRead(buf);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Err, ErrEOF);
  EXPECT_FALSE(conn.Close());
  r = conn.TryRead(buf);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Err.Message(), "use of closed network connection");
  ::close(fds[1]);
}

TEST(FdConnTest, PipesAreReadByBlockingReadsOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdConn conn(fds[0]);
  ASSERT_EQ(::write(fds[1], "pipe", 4), 4);
  std::array<uint8_t, 4> buf{};
  EXPECT_FALSE(conn.TryRead(buf).has_value());
  EXPECT_FALSE(conn.ReadsWithoutWaiting());
  BufReader r(conn, 64);
  ASSERT_FALSE(r.ReadFull(buf, true).Err);
  EXPECT_EQ(Text(buf), "pipe");
  ::close(fds[1]);
}

}  // namespace
}  // namespace ovpolicy::skeinet
