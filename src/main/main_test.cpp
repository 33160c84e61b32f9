// The program as a process: what the case files cannot arrange.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs the program with `arg` and standard output and error on pipes whose readers are gone.
int RunWithClosedOutputs(const char* arg) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return -1;
  ::close(out[0]);
  ::close(err[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child starts with SIGPIPE at its default action, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(OVPOLICY_BIN), const_cast<char*>(arg), nullptr};
  char* envp[] = {nullptr};
  pid_t pid;
  const int rc = ::posix_spawn(&pid, OVPOLICY_BIN, &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(Program, ClosedOutputsDoNotEndTheProcessOrChangeTheExitCode) {
  EXPECT_EQ(RunWithClosedOutputs("version"), 0);    // standard output gone
  EXPECT_EQ(RunWithClosedOutputs("nosuch"), 127);   // help on a standard error that is gone
  EXPECT_EQ(RunWithClosedOutputs("--help"), 0);
}

}  // namespace
