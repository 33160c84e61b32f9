/*
 * Checks what the buffer keeps at its limits, under a large volume and under several threads,
 * mostly by the exact count in the marker for dropped bytes.
 */
#include "policy/plugins/stderr_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ovpolicy::policy::plugins {
namespace {

TEST(StderrBufferTest, KeepsHeadAndTail) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"ab", "c"}, "abc"},
      {{"abcd", "efgh"}, "abcdefgh"},  // exactly what fits: nothing cut
      {{"abcdefghij"}, "abcd\n[... 2 bytes not shown ...]\nghij"},
      {{"ab", "cdef", "g", "hij", "kl"}, "abcd\n[... 4 bytes not shown ...]\nijkl"},
      {{"abcd", "e", "f", "g", "h", "i"}, "abcd\n[... 1 bytes not shown ...]\nfghi"},
      {{"abcd", "xyz", "0123456789"}, "abcd\n[... 9 bytes not shown ...]\n6789"},
  };
  for (const Case& c : cases) {
    // Four bytes each way. For the fifth case the head is "abcd", the ring goes from "efgh" to
    // "ijgh" to "ijkl", and 12 written less 8 kept leaves 4 not shown.
    StderrBuffer b(4, 4);
    for (const std::string& w : c.writes) EXPECT_FALSE(b.Write(w));
    EXPECT_EQ(b.Text(), c.want) << ::testing::PrintToString(c.writes);
  }
}

TEST(StderrBufferTest, HundredMegabytesStayCapped) {
  StderrBuffer b;
  std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) {
    // The first byte differs from chunk to chunk, so a text starting with "ax" must come from the
    // first one.
    chunk[0] = static_cast<char>('a' + i % 26);
    b.Write(chunk);
  }
  // Shorter than the ring, so it overwrites the oldest 8 bytes in place and must still come out
  // last.
  b.Write("the end\n");
  std::string text = b.Text();
  // The 64 spare bytes leave room for the marker, which takes 37 here with its line breaks.
  EXPECT_LT(text.size(), 2 * StderrBuffer::kDefaultLimit + 64);
  EXPECT_EQ(text.substr(0, 2), "ax");
  EXPECT_EQ(text.substr(text.size() - 8), "the end\n");
  std::string marker = "[... " +
                       std::to_string(100 * (1 << 20) + 8 - 2 * StderrBuffer::kDefaultLimit) +
                       " bytes not shown ...]";
  EXPECT_NE(text.find(marker), std::string::npos);
}

TEST(StderrBufferTest, ConcurrentWritesAndReads) {
  StderrBuffer b(64, 64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&b] {
      for (int i = 0; i < 1000; ++i) {
        b.Write("line\n");
        (void)b.Text();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string text = b.Text();
  // 20000 bytes are written and 128 kept, so 19872 are missing however the threads interleave.
  EXPECT_NE(text.find("[... " + std::to_string(4 * 1000 * 5 - 128) + " bytes not shown ...]"),
            std::string::npos);
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
