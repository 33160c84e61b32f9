/*
 * Tests the search for and ending of leftover processes with real forks. A helper makes an orphan
 * by letting the middle process exit, and the kernel then hands the orphan to this test process,
 * provided it became a subreaper first. The tests note the children that exist beforehand, or
 * ignore a chosen pid, so that only the orphan counts. The last test covers reading a /proc file
 * whose process has gone.
 */
#include "casetest/ov/leftovers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

// Starts a child that starts a grandchild in a session of its own, living `ms` milliseconds, and
// ends at once; returns the grandchild's pid after the child has been reaped.
pid_t OrphanLiving(long ms) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      // Splits milliseconds into seconds and nanoseconds: 30000 gives 30 s and 0 ns, 20 gives 0 s
      // and 20000000 ns.
      const timespec t{ms / 1000, (ms % 1000) * 1000000};
      ::nanosleep(&t, nullptr);
      ::_exit(0);
    }
    // The pid stays in the pipe's buffer after the child exits. A failed inner fork sends -1,
    // which the callers' ASSERT_GT catches.
    [[maybe_unused]] const ssize_t n = ::write(fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t grandchild = -1;
  if (::read(fds[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
  ::close(fds[0]);
  // Once the child is reaped, the orphan has already been given its new parent, so a scan of the
  // children right after this call finds it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return grandchild;
}

// Tries to reap first, because signal 0 also succeeds on a zombie. For a pid that was reaped
// earlier, waitpid fails and kill then reports that it is gone.
bool Alive(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  return ::kill(pid, 0) == 0;
}

TEST(LeftoversTest, AnOrphanInItsOwnSessionIsFoundAndKilled) {
  ASSERT_TRUE(BecomeSubreaper());
  const std::set<pid_t> before = ChildPids();
  const pid_t orphan = OrphanLiving(30000);
  ASSERT_GT(orphan, 0);
  const std::vector<ChildProcess> live = LiveChildren(before);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].Pid, orphan);
  // The orphan never calls exec, so it still carries the test program's own command line.
  EXPECT_NE(live[0].Command.find("casetest"), std::string::npos) << live[0].Command;

  // The orphan sleeps 30 s and outlasts the 50 ms grace. The result is what was alive when the
  // grace ended, so it names the orphan although it has been killed by then.
  const std::vector<ChildProcess> left = EndLeftovers(std::chrono::milliseconds(50), before);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Pid, orphan);
  EXPECT_FALSE(Alive(orphan));
  EXPECT_TRUE(LiveChildren(before).empty());
}

TEST(LeftoversTest, AnOrphanEndingWithinTheGraceIsNoLeftover) {
  ASSERT_TRUE(BecomeSubreaper());
  const std::set<pid_t> before = ChildPids();
  const pid_t orphan = OrphanLiving(20);
  ASSERT_GT(orphan, 0);
  // EndLeftovers polls every 5 ms, so this returns soon after the orphan's 20 ms and does not sit
  // out the 20 s.
  EXPECT_TRUE(EndLeftovers(std::chrono::milliseconds(20000), before).empty());  // ends at its end
  EXPECT_FALSE(Alive(orphan));
}

TEST(LeftoversTest, IgnoredChildrenAreLeftAlone) {
  ASSERT_TRUE(BecomeSubreaper());
  const pid_t orphan = OrphanLiving(30000);
  ASSERT_GT(orphan, 0);
  EXPECT_TRUE(EndLeftovers(std::chrono::milliseconds(10), {orphan}).empty());
  EXPECT_TRUE(Alive(orphan));
  // With nothing ignored, every child of the test process counts, so an extra one left by another
  // test would break this. The call also clears away the orphan.
  EXPECT_EQ(EndLeftovers(std::chrono::milliseconds(10), {}).size(), 1u);
  EXPECT_FALSE(Alive(orphan));
}

TEST(LeftoversTest, AProcFileOfAProcessThatEndedReadsAsEmpty) {
  // The scan of /proc meets processes that end between the open and the read of their stat file.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Also guards the kill below: after a failed fork the pid would be -1, which addresses every
  // process this one may signal.
  ASSERT_GT(child, 0);
  const std::string path = "/proc/" + std::to_string(child) + "/stat";
  // Both descriptors are opened while the child lives, since opening would fail later. One shows
  // the bare read error, the other goes to ReadUntilError.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  ASSERT_GE(fd, 0);
  ::kill(child, SIGKILL);
  int status = 0;
  // The child has to be reaped, not just killed: a zombie's stat file can still be read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  char byte = 0;
  EXPECT_EQ(::read(raw, &byte, 1), -1);  // the condition itself: the read fails
  EXPECT_EQ(errno, ESRCH);
  // A value other than the expected one, so the check proves that the call really assigned an
  // empty text.
  std::string text = "unset";
  EXPECT_NO_THROW(text = ReadUntilError(fd));
  EXPECT_EQ(text, "");
  ::close(raw);
  ::close(fd);
}

}  // namespace
}  // namespace ovpolicy::casetest
