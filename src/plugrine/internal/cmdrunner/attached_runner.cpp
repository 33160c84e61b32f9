/*
 * Attaches to a process by its id and then waits for it or kills it. DefaultAttachFunc returns a
 * closure that does its checks when called: it opens a pidfd, tests the address with one
 * connection and passes the descriptor to a CmdAttachedRunner, which closes it in its destructor.
 * Where the system has no pidfds, the runner falls back to signals and a once-a-second test by
 * process id.
 */
#include "plugrine/internal/cmdrunner/attached_runner.h"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ovpolicy::plugrine::cmdrunner {

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Signal 0 sends nothing and only tests the id; EPERM means the process exists but belongs to
// someone else.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Opens one connection to `addr` and closes it; true when it was accepted.
bool Reachable(const runner::NetAddr& addr) {
  if (addr.Network == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Keeps room for the terminating zero that the cleared struct supplies: with a 108-byte
    // sun_path, 107 bytes fit and 108 are refused.
    if (addr.Address.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, addr.Address.data(), addr.Address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  }
  if (addr.Network != "tcp" && addr.Network != "tcp4" && addr.Network != "tcp6") return false;
  // The last colon splits off the port, so "[::1]:80" gives "[::1]" and "80"; the brackets are
  // then stripped to leave "::1".
  const auto colon = addr.Address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = addr.Address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = addr.Address.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host becomes a null node, which getaddrinfo resolves to the loopback address.
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0)
    return false;
  bool ok = false;
  // A name may resolve to several addresses; one that accepts is enough.
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

CmdAttachedRunner::CmdAttachedRunner(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

CmdAttachedRunner::~CmdAttachedRunner() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<errors::Error> CmdAttachedRunner::Wait() {
  if (pidfd_ < 0) {
    PidWait(pid_);
    return std::nullopt;
  }
  // The pidfd turns readable once the process has ended; the id cannot be mistaken for a
  // process that took it over.
  while (true) {
    pollfd p{pidfd_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(kLivenessInterval.count()));
    // A timeout (0) or an interrupted poll goes round again.
    if (n > 0 || (n < 0 && errno != EINTR)) return std::nullopt;
  }
}

std::optional<errors::Error> CmdAttachedRunner::Kill() {
  int rc = 0;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) {
    // The pidfd stays tied to its process, so the signal cannot hit another one that was given the
    // same id.
    rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0));
  } else {
    rc = ::kill(pid_, SIGKILL);
  }
#else
  rc = ::kill(pid_, SIGKILL);
#endif
  if (rc == 0) return std::nullopt;
  const int e = errno;
  if (e == ESRCH) return errors::Error("process already finished");
  return errors::Error("kill process " + std::to_string(pid_) + ": " + std::strerror(e));
}

void PidWait(pid_t pid) {
  while (true) {
    // Sleeping first means that even a process already gone costs one interval.
    std::this_thread::sleep_for(kLivenessInterval);
    if (!Alive(pid)) return;
  }
}

runner::ReattachFunc DefaultAttachFunc(pid_t pid, runner::NetAddr addr) {
  return [pid, addr]() -> errors::Result<std::shared_ptr<runner::AttachedRunner>> {
    const errors::Error notFound("reattachment process not found");
    // To kill, 0 and negative ids mean process groups, so they must not get further.
    if (pid <= 0) return notFound;
    const int pidfd = PidfdOpen(pid);
    // ENOSYS alone allows the fallback by id. It is tested first because Alive may overwrite
    // errno.
    if (pidfd < 0 && (errno != ENOSYS || !Alive(pid))) return notFound;
    if (!Reachable(addr)) {
      // No runner owns the descriptor yet, so it is closed here.
      if (pidfd >= 0) ::close(pidfd);
      return notFound;
    }
    return std::shared_ptr<runner::AttachedRunner>(std::make_shared<CmdAttachedRunner>(pid, pidfd));
  };
}

}  // namespace ovpolicy::plugrine::cmdrunner
