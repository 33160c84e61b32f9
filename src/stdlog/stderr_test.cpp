#include "stdlog/stderr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace ovpolicy::stdlog {
namespace {

std::string ReadAll(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(WriteAllTest, NonBlockingPipeGetsEveryByteInOrder) {
  // A 4 MiB write to a 64 KiB pipe is short and hits EAGAIN many times.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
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
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(WriteAll(fds[1], "nobody reads this"), 0);
  ::close(fds[1]);
  EXPECT_EQ(WriteAll(fds[1], "closed descriptor"), EBADF);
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
  EXPECT_EQ(ReadAll(fds[0]), "holder\nafter the lock\n");
  ::close(fds[0]);
}

// Runs `body` with descriptors 1 and 2 on `out` and `err` (the same descriptor for both gives
// one file, as 2>&1 does), then puts them back; nothing of the test framework's own output goes
// there, since checks come after.
void WithStandardOutputs(int out, int err, const std::function<void()>& body) {
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  body();
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
}

// A file open for both; its whole content is read by `Content`.
int TempFile() {
  char name[] = "/tmp/stderr_test.XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  return fd;
}

std::string Content(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(HoldStdoutTest, HeldOutputKeepsItsPlaceBeforeStandardErrorInOneFile) {
  const int fd = TempFile();
  ASSERT_GE(fd, 0);
  bool held = false;
  std::string afterFirst, beforeRelease;
  int released = -1;
  WithStandardOutputs(fd, fd, [&] {
    held = HoldStdout();
    (void)WriteAll(STDOUT_FILENO, "running\n");
    afterFirst = Content(fd);
    (void)WriteAll(STDERR_FILENO, "box\n");
    (void)WriteAll(STDOUT_FILENO, "fail\n");
    (void)WriteAll(STDOUT_FILENO, "done\n");
    beforeRelease = Content(fd);
    released = ReleaseStdout();
    (void)WriteAll(STDOUT_FILENO, "unheld\n");
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(afterFirst, "");  // held, not written
  EXPECT_EQ(beforeRelease, "running\nbox\n");
  EXPECT_EQ(released, 0);
  EXPECT_EQ(Content(fd), "running\nbox\nfail\ndone\nunheld\n");
  ::close(fd);
}

TEST(HoldStdoutTest, LargeHeldTextIsWrittenInPiecesAndBrieflyOnRequest) {
  const int fd = TempFile();
  ASSERT_GE(fd, 0);
  const std::string line = Pattern(999) + "\n";
  std::size_t grown = 0, flushed = 0, stillHeld = 0;
  bool held = false;
  int released = -1;
  WithStandardOutputs(fd, fd, [&] {
    held = HoldStdout();
    // 66 lines of 1,000 bytes pass the size at which held text is written out (64 KiB).
    for (int i = 0; i < 66; ++i) (void)WriteAll(STDOUT_FILENO, line);
    grown = Content(fd).size();
    (void)WriteAll(STDOUT_FILENO, "tail\n");
    FlushHeldStdoutBriefly();  // written, and holding goes on
    flushed = Content(fd).size();
    (void)WriteAll(STDOUT_FILENO, "more\n");
    stillHeld = Content(fd).size();
    released = ReleaseStdout();
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(stillHeld, 66005u);
  EXPECT_EQ(grown, 66000u);
  EXPECT_EQ(flushed, 66005u);
  EXPECT_EQ(Content(fd).size(), 66010u);
  ::close(fd);
}

TEST(HoldStdoutTest, FailedHeldWriteIsReportedAtRelease) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int during = -1, released = -1, again = -1;
  bool held = false, heldAgain = false;
  WithStandardOutputs(full, full, [&] {
    held = HoldStdout();
    during = WriteAll(STDOUT_FILENO, "lost\n");
    (void)WriteAll(STDERR_FILENO, "box\n");  // writes the held text first, which fails
    released = ReleaseStdout();
    heldAgain = HoldStdout();
    again = ReleaseStdout();  // a new hold starts without the old failure
  });
  EXPECT_TRUE(held);
  EXPECT_TRUE(heldAgain);
  EXPECT_EQ(during, 0);
  EXPECT_EQ(released, ENOSPC);
  EXPECT_EQ(again, 0);
  ::close(full);
}

TEST(HoldStdoutTest, TerminalIsNeverHeld) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const int err = TempFile();
  bool held = true;
  WithStandardOutputs(slave, err, [&] {
    held = HoldStdout();
    (void)WriteAll(STDOUT_FILENO, "x");
  });
  EXPECT_FALSE(held);
  char c = 0;
  EXPECT_EQ(::read(master, &c, 1), 1);  // written at once
  EXPECT_EQ(c, 'x');
  ::close(err);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace ovpolicy::stdlog
