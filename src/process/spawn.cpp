#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

namespace ovpolicy::process {

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

bool PidfdSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)sig;
  return false;
#endif
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the file actions and attributes of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::vector<std::string> DedupeEnv(const std::vector<std::string>& env) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> reversed;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (seen.insert(it->substr(0, it->find('='))).second) reversed.push_back(*it);
  }
  return {reversed.rbegin(), reversed.rend()};
}

errors::Result<std::shared_ptr<Child>> Spawn(const SpawnOptions& options) {
  auto fail = [&](int code) {
    return errors::Error("cannot start " + options.path + ": " + std::strerror(code));
  };
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) CloseFd(*fd);
  };
  if (options.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return fail(errno);
  if (options.pipeStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    const int e = errno;
    closeAll();
    return fail(e);
  }
  SpawnSetup s;
  if (options.stdinMode == Stdin::DevNull) {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // dup2 clears close-on-exec on the target, so only fds 0-2 reach the program.
  if (options.pipeStdout) posix_spawn_file_actions_adddup2(&s.actions, outPipe[1], 1);
  if (options.pipeStderr) posix_spawn_file_actions_adddup2(&s.actions, errPipe[1], 2);
  // Descriptors that others opened without close-on-exec (an inherited one, say) stay behind too.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&s.attr, 0);
  }
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(options.path.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = DedupeEnv(options.env);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  if (rc != 0) {
    closeAll();
    return fail(rc);
  }
  std::shared_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->pidfd_ = PidfdOpen(pid);  // the pid cannot be reused before we reap it
  child->out_ = outPipe[0];
  child->err_ = errPipe[0];
  child->group_ = options.newProcessGroup;
  return child;
}

Child::~Child() {
  if (!reaped_) {
    SignalGroup(SIGKILL);
    Signal(SIGKILL);
    Wait();
  }
  CloseFd(out_);
  CloseFd(err_);
  CloseFd(pidfd_);
}

void Child::CloseStdout() { CloseFd(out_); }
void Child::CloseStderr() { CloseFd(err_); }
int Child::ReleaseStdout() { return std::exchange(out_, -1); }
int Child::ReleaseStderr() { return std::exchange(err_, -1); }

bool Child::Signal(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return false;
  if (pidfd_ >= 0) return PidfdSignal(pidfd_, sig);
  return ::kill(pid_, sig) == 0;
}

bool Child::SignalGroup(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return false;
  // While the leader is not reaped its id, and so the group's, cannot be taken by another process.
  if (group_) return ::kill(-pid_, sig) == 0;
  if (pidfd_ >= 0) return PidfdSignal(pidfd_, sig);
  return ::kill(pid_, sig) == 0;
}

bool Child::ExitedNoReap() {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid_;
}

bool Child::WaitExit(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_) return true;
  }
  while (true) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (n > 0) return true;
      if (n < 0 && errno == EINTR) continue;
      if (left <= 0 || n == 0) return false;
    } else {
      if (ExitedNoReap()) return true;
      if (left <= 0) return false;
      std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 5)));
    }
  }
}

int Child::Wait() {
  // Wait without reaping first, then reap under the lock, so a signal never races the reap.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = status;
  }
  return status_;
}

}  // namespace ovpolicy::process
