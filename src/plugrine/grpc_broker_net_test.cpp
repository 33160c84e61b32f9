/*
 * Exercises port variable parsing, the range search, listener shutdown and Splice against real
 * loopback sockets and socket pairs. The port tests change process-wide environment variables
 * through PortEnv, so they must not run alongside other threads that read or set the environment.
 * Expected error texts are compared in full, so a change of wording in the listener code has to be
 * repeated here.
 */
#include "plugrine/grpc_broker_net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "plugrine/brokertest/eventually.h"

namespace ovpolicy::plugrine {
namespace {

// Sets the two port variables for one test and restores them after.
class PortEnv {
 public:
  PortEnv(const char* min, const char* max) {
    Set("PLUGIN_MIN_PORT", min);
    Set("PLUGIN_MAX_PORT", max);
  }
  ~PortEnv() {
    unsetenv("PLUGIN_MIN_PORT");
    unsetenv("PLUGIN_MAX_PORT");
  }

 private:
  static void Set(const char* name, const char* v) {
    if (v)
      setenv(name, v, 1);
    else
      unsetenv(name);
  }
};

// The minimum is read first, so the "12x" case reaches the maximum because an unset minimum parses
// as 0. "2147483648" is one past the 32-bit maximum, and "7" alone fails since the unset maximum
// counts as 0.
TEST(ServerListenerTCP, BadVariablesGiveTheirTexts) {
  struct Case {
    const char* min;
    const char* max;
    std::string want;
  } cases[] = {
      {"abc", nullptr, "couldn't get value from PLUGIN_MIN_PORT: parsing \"abc\": invalid syntax"},
      {nullptr, "12x", "couldn't get value from PLUGIN_MAX_PORT: parsing \"12x\": invalid syntax"},
      {" 5", "9", "couldn't get value from PLUGIN_MIN_PORT: parsing \" 5\": invalid syntax"},
      {"+-5", "9", "couldn't get value from PLUGIN_MIN_PORT: parsing \"+-5\": invalid syntax"},
      {"1", "2147483648",
       "couldn't get value from PLUGIN_MAX_PORT: parsing \"2147483648\": value out of range"},
      {"-99999999999", "1",
       "couldn't get value from PLUGIN_MIN_PORT: parsing \"-99999999999\": value out of range"},
      {"10", "5", "PLUGIN_MIN_PORT value of 10 is greater than PLUGIN_MAX_PORT value of 5"},
      {"7", nullptr, "PLUGIN_MIN_PORT value of 7 is greater than PLUGIN_MAX_PORT value of 0"},
  };
  for (const auto& c : cases) {
    PortEnv env(c.min, c.max);
    auto l = ServerListenerTcp();
    ASSERT_FALSE(l.ok()) << c.want;
    EXPECT_EQ(l.error().Message(), c.want);
  }
}

TEST(ServerListenerTCP, UnsetOrEmptyLetsTheSystemPick) {
  for (const char* v : {static_cast<const char*>(nullptr), ""}) {
    PortEnv env(v, v);
    auto l = ServerListenerTcp();
    ASSERT_TRUE(l.ok()) << l.error().Message();
    EXPECT_GT(l.value()->Port(), 0);
    EXPECT_EQ(l.value()->Addr().Network, "tcp");
    EXPECT_EQ(l.value()->Addr().Address, "127.0.0.1:" + std::to_string(l.value()->Port()));
  }
  PortEnv signedRange("-3", "+0");  // signs are allowed; port 0 is still in the range
  EXPECT_TRUE(ServerListenerTcp().ok());
}

TEST(ServerListenerTCP, TakesTheFirstPortThatOpens) {
  // Holding this listener keeps p occupied, so the one-port range fails and the wider range must
  // move past p.
  auto taken = ListenLoopback(0);
  ASSERT_TRUE(taken.ok());
  const int p = taken.value()->Port();
  {
    const std::string ps = std::to_string(p);
    PortEnv only(ps.c_str(), ps.c_str());
    auto l = ServerListenerTcp();
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().Message(), "couldn't bind plugin TCP listener");
  }
  // The guard keeps p + 20 below 65535.
  if (p < 65535 - 20) {
    const std::string lo = std::to_string(p), hi = std::to_string(p + 20);
    PortEnv range(lo.c_str(), hi.c_str());
    auto l = ServerListenerTcp();
    ASSERT_TRUE(l.ok()) << l.error().Message();
    EXPECT_GT(l.value()->Port(), p);
    EXPECT_LE(l.value()->Port(), p + 20);
  }
}

TEST(TCPListener, CloseWakesAWaitingAccept) {
  auto l = ListenLoopback(0);
  ASSERT_TRUE(l.ok());
  // The delay gives Accept time to block first; should Close win anyway, Accept still reports
  // kEOF.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)l.value()->Close();
  });
  auto c = l.value()->Accept();
  t.join();
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(IsEOF(c.error()));
}

// Gives an empty string at the end of the stream and on a read error alike.
std::string ReadSome(int fd) {
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(Splice, CopiesBothWaysAndEndsBothSides) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
  {
    // The splice holds a[0] and b[0] through its FdConns, which close them when it goes; a[1] and
    // b[1] stay with the test, which closes them itself.
    Splice s(std::make_shared<FdConn>(a[0]), std::make_shared<FdConn>(b[0]));
    ASSERT_EQ(::write(a[1], "ping", 4), 4);
    EXPECT_EQ(ReadSome(b[1]), "ping");
    ASSERT_EQ(::write(b[1], "pong", 4), 4);
    EXPECT_EQ(ReadSome(a[1]), "pong");
    ::shutdown(a[1], SHUT_WR);      // one side ends...
    EXPECT_EQ(ReadSome(b[1]), "");  // ...and the other sees the end
    // The copy that saw the end closes both sides; the other one wakes and counts itself in its
    // own time, so Done is polled.
    EXPECT_TRUE(brokertest::Eventually([&] { return s.Done(); }));
  }
  ::close(a[1]);
  ::close(b[1]);
}

}  // namespace
}  // namespace ovpolicy::plugrine
