/*
 * Checks the timestamp, the line format and the write to standard error. Tests with fixed expected
 * times pin TZ through a scoped guard, so they do not depend on the machine's zone. The print test
 * points descriptor 2 at a pipe and compares what arrives with FormatLine.
 */
#include "stdlog/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace ovpolicy::stdlog {
namespace {

// Sets TZ for the test's duration and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied at once, since setenv may invalidate the pointer that getenv
    // returned. `had_` tells an unset TZ from an empty one, so the destructor can unset it again.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(LogTest, TimestampIsLocalTime) {
  const std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  {
    const ScopedTz tz("UTC0");
    EXPECT_EQ(Timestamp(when), "2023/11/14 22:13:20");
    EXPECT_EQ(Timestamp(0), "1970/01/01 00:00:00");
  }
  {
    const ScopedTz tz("XYZ-3");  // three hours east of UTC: the date rolls over
    EXPECT_EQ(Timestamp(when), "2023/11/15 01:13:20");
  }
}

TEST(LogTest, FormatLineEndsWithOneLineEnd) {
  const ScopedTz tz("UTC0");
  // The last row shows that existing line ends are kept as they are: two stay two, and none is
  // added.
  struct Case {
    const char* message;
    const char* want;
  } cases[] = {
      {"[ERR] cli: boom", "1970/01/01 00:00:05 [ERR] cli: boom\n"},
      {"already ended\n", "1970/01/01 00:00:05 already ended\n"},
      {"", "1970/01/01 00:00:05 \n"},
      {"two\n\n", "1970/01/01 00:00:05 two\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine(c.message, 5), c.want) << c.message;
}

TEST(LogTest, PrintWritesOneLineToStandardError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
  const std::time_t before = std::time(nullptr);
  // Nobody reads the pipe yet; the line is short enough to fit in its buffer, so Print does not
  // block.
  Print("[WARN] hello");
  const std::time_t after = std::time(nullptr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // Both write ends, descriptor 2 and fds[1], are gone by now; with one still open the read loop
  // would wait forever for the end of the data.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The clock may tick between the calls: accept the line of either second.
  EXPECT_TRUE(got == FormatLine("[WARN] hello", before) || got == FormatLine("[WARN] hello", after))
      << got;
}

}  // namespace
}  // namespace ovpolicy::stdlog
