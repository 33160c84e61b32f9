#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_set>
#include <utility>

#include "lifetime/cleanup.h"
#include "process/executable_write.h"
#include "process/launch_thread.h"
#include "sync/mutex.h"

namespace ovpolicy::process {

namespace {

// Signals a child starts with at their default action, whatever the program did with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                   SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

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

// Moves `fd` above the standard descriptors (close-on-exec), so the child's dup2 onto 0-2
// never overwrites another of its sources.
bool AboveStdio(int& fd) {
  if (fd < 0 || fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = moved;
  return moved >= 0;
}

// Everything the child needs, prepared before the vfork. The child shares the parent's memory
// and runs on its stack while the parent's thread waits (until the exec or the child's exit), so
// no page table is copied and a start costs the same whatever the program's size. The child
// therefore only makes system calls: no allocation, no lock, and it writes to no memory. A
// failure before the exec goes to the parent through `errorFd`, the close-on-exec write end of a
// pipe, which also holds when vfork is an ordinary fork (the thread sanitizer makes it one).
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdinFd = -1;   // made the child's standard input; -1: ours
  int stdoutFd = -1;  // made its standard output; -1: ours
  int stderrFd = -1;  // made its standard error; -1: ours
  bool group = false;
  bool parentDeath = false;
  pid_t parent = 0;
  int maxFd = 0;     // the descriptor limit, for kernels without close_range
  int errorFd = -1;  // where the child writes its errno when it fails before the exec
};

// The child's side of the vfork: it never returns.
[[noreturn]] void ExecChild(ExecPlan* p) {
  auto fail = [p](int code) {
    while (::write(p->errorFd, &code, sizeof code) < 0 && errno == EINTR) {}
    ::_exit(127);
  };
  if (p->group && ::setpgid(0, 0) != 0) fail(errno);
  if (p->parentDeath) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != p->parent) fail(ESRCH);  // the program died before the signal was armed
  }
  // A handler would run on the parent's memory: every signal that has one gets its default
  // action (as the exec would give it), and so do the usual ones, whatever the program did.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    const bool usual = std::find(std::begin(kDefaultSignals), std::end(kDefaultSignals), sig) !=
                       std::end(kDefaultSignals);
    if (handled || usual) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const std::pair<int, int> moves[] = {{p->stdinFd, 0}, {p->stdoutFd, 1}, {p->stderrFd, 2}};
  for (const auto& [from, to] : moves) {
    if (from >= 0 && ::dup2(from, to) < 0) fail(errno);  // the copy has no close-on-exec
  }
  // Descriptors that others opened without close-on-exec (an inherited one, say) stay behind too.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < p->maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(p->path, p->argv, p->envp);
  fail(errno);
  ::_exit(127);
}

// Starts the child of `plan`; its pid, or -1 with errno set. Every signal stays blocked from
// before the vfork until the child has reset its handlers, so none runs in the child before.
[[gnu::noinline]] pid_t VforkChild(ExecPlan* plan) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) ExecChild(plan);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}

// Whether the calling thread is the process's first one, which lives as long as the program.
bool OnMainThread() { return ::gettid() == ::getpid(); }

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
    return errors::Error("cannot start " + options.Path + ": " + std::strerror(code));
  };
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int statusPipe[2] = {-1, -1};
  int devNull = -1;
  auto closeAll = [&] {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &statusPipe[0],
                    &statusPipe[1], &devNull}) {
      CloseFd(*fd);
    }
  };
  auto make = [&]() -> int {
    if (::pipe2(statusPipe, O_CLOEXEC) != 0 || !AboveStdio(statusPipe[1])) return errno;
    if (options.PipeStdout && (::pipe2(outPipe, O_CLOEXEC) != 0 || !AboveStdio(outPipe[1])))
      return errno;
    if (options.PipeStderr && (::pipe2(errPipe, O_CLOEXEC) != 0 || !AboveStdio(errPipe[1])))
      return errno;
    if (options.StdinMode == Stdin::DevNull) {
      devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (devNull < 0 || !AboveStdio(devNull)) return errno;
    }
    return 0;
  };
  if (const int e = make(); e != 0) {
    closeAll();
    return fail(e);
  }

  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(options.Path.c_str()));
  for (const std::string& a : options.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = DedupeEnv(options.Env);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  rlimit files{};
  ExecPlan plan;
  plan.path = options.Path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stdinFd = devNull;
  plan.stdoutFd = outPipe[1];
  plan.stderrFd = errPipe[1];
  plan.group = options.NewProcessGroup;
  plan.parent = ::getpid();
  const bool limited = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536;
  plan.maxFd = limited ? static_cast<int>(files.rlim_cur) : 65536;
  plan.errorFd = statusPipe[1];

  // The vfork itself, on the launch thread when there is one. The registry tracks the child from
  // the moment it exists, so an interruption never misses it.
  pid_t pid = -1;
  int forkErr = 0;
  auto forkChild = [&](bool parentDeath) {
    plan.parentDeath = parentDeath;
    pid = lifetime::StartChild([&] { return VforkChild(&plan); }, plan.group);
    if (pid < 0) forkErr = errno;
  };
  int code = 0;
  ssize_t got = 0;
  {
    // No file that a child may run is open for writing from here until this child has execed
    // (or failed to), so it inherits no such descriptor (see ExecutableWrite).
    sync::WriterMutexLock writers(detail::ExecutableWriteLock());
    if (!RunOnLaunchThread([&] { forkChild(true); })) forkChild(OnMainThread());
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    CloseFd(statusPipe[1]);
    CloseFd(devNull);
    // The status pipe ends when the child has execed or ended; before that it tells why the
    // child could not exec.
    if (pid >= 0) {
      while ((got = ::read(statusPipe[0], &code, sizeof code)) < 0 && errno == EINTR) {}
    }
  }
  if (pid < 0) {
    closeAll();
    return fail(forkErr);
  }
  CloseFd(statusPipe[0]);
  if (got != static_cast<ssize_t>(sizeof code)) code = 0;
  if (code != 0) {
    lifetime::ReapChild(pid);
    closeAll();
    return fail(code);
  }
  std::shared_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->pidfd_ = PidfdOpen(pid);  // the pid cannot be reused before we reap it
  child->out_ = outPipe[0];
  child->err_ = errPipe[0];
  child->group_ = options.NewProcessGroup;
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
  sync::MutexLock lock(mu_);
  if (reaped_) return false;
  if (pidfd_ >= 0) return PidfdSignal(pidfd_, sig);
  return ::kill(pid_, sig) == 0;
}

bool Child::SignalGroup(int sig) {
  sync::MutexLock lock(mu_);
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
    sync::MutexLock lock(mu_);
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
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {}
  sync::MutexLock lock(mu_);
  if (!reaped_) {
    // The leader has ended but is not reaped, so its group's id is still ours: whatever is
    // left of the group (a grandchild, a wrapper's child) goes now.
    if (group_) ::kill(-pid_, SIGKILL);
    status_ = lifetime::ReapChild(pid_);
    reaped_ = true;
  }
  return status_;
}

}  // namespace ovpolicy::process
