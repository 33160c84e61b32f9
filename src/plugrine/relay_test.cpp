/*
 * Checks the relay by its two results, the log records and the byte copy. Relay runs LogStderr
 * over a reader to its end with a fresh in-memory logger and a CountingWriter, and returns what
 * both collected. The readers differ in how they deliver: all at once, in small chunks, or without
 * a line end until an error.
 */
#include "plugrine/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plugrine/string_reader.h"
#include "vyrlog/logger.h"

namespace ovpolicy::plugrine {
namespace {

struct Relayed {
  std::vector<vyrlog::MemoryOutput::Record> log;
  std::string copy;
  std::size_t largestWrite = 0;
};

// Keeps the bytes and the largest single write.
class CountingWriter : public Writer {
 public:
  vyrlog::WriteError Write(std::string_view bytes) override {
    text.append(bytes);
    largest = std::max(largest, bytes.size());
    return std::nullopt;
  }
  std::string text;
  std::size_t largest = 0;
};

Relayed Relay(runner::Reader& in, std::size_t buffer = kDefaultPluginLogBufferSize) {
  auto out = std::make_shared<vyrlog::MemoryOutput>();
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  // Trace keeps the logger from dropping records by level, and without times they can be compared
  // as exact text.
  opts.Level = vyrlog::Level::Trace;
  opts.Output = out;
  opts.DisableTime = true;
  auto logger = vyrlog::New(opts);
  CountingWriter copy;
  LogStderr(logger, "/bin/plug", in, copy, buffer);
  return {out->Records(), copy.text, copy.largest};
}

TEST(LogStderr, LongLineComesInPiecesOfTheBuffer) {
  // 100000 characters fill the default buffer of 65536 once and leave 34464.
  const std::string line(100000, 'x');
  StringReader in(line + "\n");
  Relayed r = Relay(in);
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].Level, vyrlog::Level::Debug);
  EXPECT_EQ(r.log[0].Bytes, "[DEBUG] plugin.plug: " + std::string(65536, 'x') + "\n");
  EXPECT_EQ(r.log[1].Bytes, "[DEBUG] plugin.plug: " + std::string(34464, 'x') + "\n");
  EXPECT_EQ(r.copy, line + "\n");
}

TEST(LogStderr, ReadSizesDoNotChangeTheResult) {
  const std::string input =
      "[INFO] a\r\n{\"@level\":\"warn\",\"@message\":\"m\"}\n0123456789abcdefghij\nlast";
  StringReader whole(input);
  const Relayed expected = Relay(whole, 16);
  // Besides small reads, sizes just below, at and above the buffer of 16 are tried.
  for (std::size_t chunk : {1, 2, 3, 7, 15, 16, 17}) {
    SCOPED_TRACE(chunk);
    StringReader in(input, chunk);
    Relayed r = Relay(in, 16);
    EXPECT_EQ(r.copy, expected.copy);
    ASSERT_EQ(r.log.size(), expected.log.size());
    for (std::size_t i = 0; i < r.log.size(); ++i) EXPECT_EQ(r.log[i].Bytes, expected.log[i].Bytes);
  }
  // One record for the first line, three for the entry, whose line end follows two full pieces and
  // so adds an empty one, two for the 20 bytes and one for "last".
  EXPECT_EQ(expected.log.size(), 7u);  // the 32-byte entry and the 20-byte line in pieces
}

// Endless bytes without a line end, then a read error.
class EndlessReader : public runner::Reader {
 public:
  explicit EndlessReader(std::size_t total) : left_(total) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // An error rather than 0, which would mean a normal end of the stream.
    if (left_ == 0) return errors::Error("read |0: bad file descriptor");
    n = std::min(n, left_);
    std::fill(buf, buf + n, 'y');
    left_ -= n;
    return n;
  }

 private:
  std::size_t left_;
};

TEST(LogStderr, EndlessLineStaysWithinTheBufferAndAReadErrorIsLogged) {
  EndlessReader in(10 * 1000 * 1000);
  Relayed r = Relay(in, 4096);
  EXPECT_LE(r.largestWrite, 4096u);
  // The unfinished line still gets its line end before the error is logged.
  EXPECT_EQ(r.copy, std::string(10u * 1000 * 1000, 'y') + "\n");
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back().Bytes,
            "[ERROR] plugin.plug: reading plugin stderr: error=\"read |0: bad file descriptor\"\n");
}

}  // namespace
}  // namespace ovpolicy::plugrine
