/*
 * Forks a child onto a captured terminal and checks that its output arrives byte for byte, with
 * the requested width visible to the child.
 */
#include "casetest/ov/terminal.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

TEST(TerminalCaptureTest, RawWideTerminalKeepsLineFeedsAndEveryByte) {
  std::string error;
  auto term = TerminalCapture::Open(400, error);
  ASSERT_NE(term, nullptr) << error;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(term->Slave(), 1);
    winsize ws{};
    char line[64];
    const int ok = ::isatty(1) && ::ioctl(1, TIOCGWINSZ, &ws) == 0;
    const int n = std::snprintf(line, sizeof line, "tty=%d cols=%d\nsecond\tline\n", ok, ws.ws_col);
    [[maybe_unused]] ssize_t w = ::write(1, line, static_cast<std::size_t>(n));
    static char big[100000];  // more than one read and more than the terminal buffers
    for (char& c : big) c = 'x';
    for (std::size_t at = 0; at < sizeof big && w >= 0; at += static_cast<std::size_t>(w)) {
      w = ::write(1, big + at, sizeof big - at);
    }
    ::_exit(0);
  }
  // Reading must begin before waitpid: the child blocks once the terminal's buffers are full, so
  // waiting first would leave both processes stuck.
  term->Start();
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string out = term->Finish();
  // The first line has 15 bytes and the second 12, so 29 covers those 27 and two of the x bytes.
  ASSERT_GE(out.size(), 29u);
  EXPECT_EQ(out.substr(0, 29), "tty=1 cols=400\nsecond\tline\n" + std::string(2, 'x'));
  EXPECT_EQ(out.size(), 27u + 100000u);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace ovpolicy::casetest
