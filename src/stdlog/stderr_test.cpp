/*
 * Runs WriteAll against pipes: a large write to a non-blocking end, writes with no reader or a
 * closed descriptor, and a write to standard error while another thread holds the lock.
 */
#include "stdlog/stderr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace ovpolicy::stdlog {
namespace {

// Returns once the last write end of the pipe is closed, so callers must close theirs first.
std::string ReadAll(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // The i / 251 term shifts the 26-letter cycle after each 251 bytes, so a lost or repeated block
  // is likely to show: byte 251 is 'q', where the plain cycle would give 'p'.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(WriteAllTest, NonBlockingPipeGetsEveryByteInOrder) {
  // A 4 MiB write to a 64 KiB pipe is short and hits EAGAIN many times.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  // pipe2 made both ends non-blocking. Left so, the reader would take an empty pipe for the end of
  // the data, as ReadAll stops at any failed read.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, 0), 0);  // the reader blocks
  const std::string data = Pattern(4 << 20);
  std::string got;
  std::thread reader([&] { got = ReadAll(fds[0]); });
  EXPECT_EQ(WriteAll(fds[1], data), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAllTest, ClosedReaderIsDroppedOtherErrorsAreReported) {
  // Without this, the write to a pipe with no reader would kill the test process instead of
  // returning EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(WriteAll(fds[1], "nobody reads this"), 0);
  ::close(fds[1]);
  EXPECT_EQ(WriteAll(fds[1], "closed descriptor"), EBADF);
  // With no bytes left the loop makes no system call, so even a closed descriptor gives 0.
  EXPECT_EQ(WriteAll(fds[1], ""), 0);
}

TEST(WriteAllTest, StandardErrorWaitsForTheLockHolder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
  std::thread writer;
  {
    const auto lock = LockStderr();
    writer = std::thread([] { (void)WriteAll(STDERR_FILENO, "after the lock\n"); });
    pollfd pfd{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 100), 0) << "written while the lock was held";
    // The holder itself may still write: the lock is recursive.
    EXPECT_EQ(WriteAll(STDERR_FILENO, "holder\n"), 0);
  }
  writer.join();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  // The order is fixed: the other thread can write only after the guard's block ends, and the
  // holder's line is written inside it.
  EXPECT_EQ(ReadAll(fds[0]), "holder\nafter the lock\n");
  ::close(fds[0]);
}

}  // namespace
}  // namespace ovpolicy::stdlog
