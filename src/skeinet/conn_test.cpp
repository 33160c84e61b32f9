#include "skeinet/conn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;

std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// A connection that hands out scripted chunks, one a read, then the end.
class ScriptedConn final : public Conn {
 public:
  std::deque<std::string> chunks;
  int readCalls = 0;

  IoResult Read(std::span<uint8_t> buf) override {
    ++readCalls;
    if (chunks.empty()) return {0, ErrEOF};
    std::string& c = chunks.front();
    const size_t n = std::min(c.size(), buf.size());
    std::copy_n(c.begin(), n, buf.begin());
    c.erase(0, n);
    if (c.empty()) chunks.pop_front();
    return {n, {}};
  }
  IoResult Write(std::span<const uint8_t> data) override { return {data.size(), {}}; }
  Error Close() override { return {}; }
};

TEST(BufReaderTest, ReadsWholeRequestsAcrossChunksAndSkips) {
  ScriptedConn conn;
  conn.chunks = {"ab", "cdef", "ghijklmnopqrstuvwxyz", "0123456789"};
  BufReader r(conn, 8);
  std::array<uint8_t, 4> four{};
  ASSERT_FALSE(r.ReadFull(four).Err);  // two reads: "ab", then "cdef" into the buffer
  EXPECT_EQ(Text(four), "abcd");
  EXPECT_EQ(conn.readCalls, 2);
  ASSERT_FALSE(r.Discard(6).Err);    // "ef" from the buffer, then "ghij"
  std::array<uint8_t, 12> twelve{};  // past the buffered bytes, the rest goes straight in
  ASSERT_FALSE(r.ReadFull(twelve).Err);
  EXPECT_EQ(Text(twelve), "klmnopqrstuv");
  // The end arriving in the middle returns what came before it.
  std::array<uint8_t, 20> rest{};
  const IoResult end = r.ReadFull(rest);
  EXPECT_EQ(end.Err, ErrEOF);
  EXPECT_EQ(Text(std::span(rest).first(end.N)), "wxyz0123456789");
}

TEST(FdConnTest, PipesReadAndEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdConn conn(fds[0]);
  ASSERT_EQ(::write(fds[1], "pipe", 4), 4);
  ::close(fds[1]);
  BufReader r(conn, 64);
  std::array<uint8_t, 4> buf{};
  ASSERT_FALSE(r.ReadFull(buf).Err);
  EXPECT_EQ(Text(buf), "pipe");
  EXPECT_EQ(r.ReadFull(buf).Err, ErrEOF);
}

}  // namespace
}  // namespace ovpolicy::skeinet
