#include "testsupport/process_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ovpolicy::testsupport {
namespace {

TEST(ProcessStateTest, RunningZombieAndReaped) {
  EXPECT_FALSE(ProcessEnded(::getpid()));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[1]);
    char c;
    // Runs until the parent closes its end.
    while (::read(ready[0], &c, 1) > 0) {}
    ::_exit(0);
  }
  ::close(ready[0]);
  EXPECT_FALSE(ProcessEnded(child));  // blocked on the pipe
  ::close(ready[1]);
  EXPECT_TRUE(ProcessEndsSoon(child));  // a zombie until reaped
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(ProcessEnded(child));  // gone
}

}  // namespace
}  // namespace ovpolicy::testsupport
