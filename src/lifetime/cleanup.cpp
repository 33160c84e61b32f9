#include "lifetime/cleanup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "lifetime/children.h"
#include "lifetime/temp_lock.h"
#include "sync/mutex.h"

namespace ovpolicy::lifetime {
namespace {

using namespace std::chrono_literals;

// How long the cleanup waits for killed children to end, and for writers to stop, before it
// goes on without them: far more than either takes, short enough that an interruption ends.
constexpr auto kStopBound = 5s;

struct Registry {
  sync::Mutex mu;
  std::map<pid_t, bool> children OV_GUARDED_BY(mu);    // pid -> leads its own group
  std::map<std::string, int> paths OV_GUARDED_BY(mu);  // path -> the descriptor holding its lock
  bool closed OV_GUARDED_BY(mu) = false;               // the cleanup has begun
  bool adopting OV_GUARDED_BY(mu) = false;  // a subreaper: untracked children are orphans

  // The writers into tracked paths, under a lock of their own: the cleanup waits for them
  // before it takes `mu`, which a writer may need indirectly (see CleanUp).
  sync::Mutex writersMu;
  std::condition_variable writersDone;
  int writers OV_GUARDED_BY(writersMu) = 0;
  bool stopWriters OV_GUARDED_BY(writersMu) = false;
  std::atomic<bool> interrupted{false};
};

Registry& Get() {
  static Registry* const r = new Registry();  // never destroyed: threads may use it up to the exit
  return *r;
}

void RemovePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Stops tracking `path`, releasing its lock.
void Untrack(Registry& r, const std::string& path) OV_REQUIRES(r.mu) {
  auto it = r.paths.find(path);
  if (it == r.paths.end()) return;
  if (it->second >= 0) ::close(it->second);
  r.paths.erase(it);
}

// Reaps the orphans that have ended (`kill`: kills every orphan first, and those that come back
// as they die, until none is left).
void ReapOrphans(Registry& r, bool kill) OV_REQUIRES(r.mu) {
  if (!r.adopting) return;
  // Each round kills the orphans found; their own children come back for the next. A bound, so
  // a descendant that forks without end cannot keep the program from ending.
  for (int round = 0; round < 1000; ++round) {
    std::vector<pid_t> orphans;
    for (pid_t pid : ListChildren()) {
      if (!r.children.contains(pid)) orphans.push_back(pid);
    }
    if (orphans.empty()) return;
    bool reapedAny = false;
    for (pid_t pid : orphans) {
      if (kill) ::kill(pid, SIGKILL);
      int status = 0;
      pid_t got = 0;
      while ((got = ::waitpid(pid, &status, kill ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
      if (got == pid) reapedAny = true;
    }
    if (!kill || !reapedAny) return;
  }
}

// Waits (bounded) until every tracked child has exited, without reaping any: their owners do.
void AwaitTrackedExit(Registry& r) OV_REQUIRES(r.mu) {
  const auto giveUp = std::chrono::steady_clock::now() + kStopBound;
  for (const auto& entry : r.children) {
    const pid_t pid = entry.first;
    while (std::chrono::steady_clock::now() < giveUp) {
      siginfo_t info{};
      const int got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (got != 0 ? errno != EINTR : info.si_pid == pid) break;
      std::this_thread::sleep_for(1ms);
    }
  }
}

// Keeps new writers out and waits (bounded) for those at work to stop.
void StopWriters(Registry& r) {
  sync::MutexLock lock(r.writersMu);
  r.stopWriters = true;
  const auto giveUp = std::chrono::steady_clock::now() + kStopBound;
  while (r.writers > 0) {
    if (!lock.WaitUntil(r.writersDone, giveUp)) return;
  }
}

}  // namespace

pid_t StartChild(const std::function<pid_t()>& start, bool group) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (r.closed) {
    errno = ECANCELED;
    return -1;
  }
  const pid_t pid = start();
  if (pid > 0) r.children[pid] = group;
  return pid;
}

int ReapChild(pid_t pid) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  r.children.erase(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  ReapOrphans(r, false);
  return status;
}

bool AdoptOrphans() {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  r.adopting = true;
  return true;
}

void StopOrphans() {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  ReapOrphans(r, true);
}

std::string MakeTemp(const std::function<std::string()>& make) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (r.closed) {
    errno = ECANCELED;
    return {};
  }
  std::string path = make();
  if (path.empty()) return path;
  // Locked before anything is written into it, so no other run takes it for a dead run's.
  const int held = HoldTemp(path);
  if (held < 0 && (errno == EAGAIN || errno == ENOENT)) {
    // Another run removed it before the lock was held.
    const int err = errno;
    RemovePath(path);
    errno = err;
    return {};
  }
  // Where nothing can be locked (a file system without flock), nothing is removed as stale
  // either: the path is kept unheld.
  r.paths[path] = held;
  return path;
}

bool SettleTemp(const std::string& path, const std::function<bool()>& settle) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (r.closed) {
    errno = ECANCELED;
    return false;
  }
  if (!settle()) return false;
  Untrack(r, path);
  return true;
}

void RemoveTemp(const std::string& path) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  RemovePath(path);
  Untrack(r, path);
}

bool Interrupted() { return Get().interrupted.load(std::memory_order_relaxed); }

TempWriter::TempWriter() {
  Registry& r = Get();
  sync::MutexLock lock(r.writersMu);
  if (r.stopWriters) return;
  ++r.writers;
  ok_ = true;
}

TempWriter::~TempWriter() {
  if (!ok_) return;
  Registry& r = Get();
  sync::MutexLock lock(r.writersMu);
  --r.writers;
  r.writersDone.notify_all();
}

void CleanUp() {
  Registry& r = Get();
  if (r.interrupted.exchange(true)) return;  // only the first call acts
  // Our own writers first, so that nothing is made in a directory while it is being removed.
  // Not under the registry's lock: a writer may wait for a start that needs it (the spawner's
  // lock, see process/executable_write.h), and a start now only adds a child to kill below.
  StopWriters(r);
  sync::MutexLock lock(r.mu);
  r.closed = true;
  // Then the children: they may be writing into the paths. A tracked child is not reaped yet,
  // so neither its id nor its group's can belong to another process.
  for (const auto& [pid, group] : r.children) {
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  if (r.adopting) {
    // Once a child has ended, what it left outside its group has come back to us as orphans.
    AwaitTrackedExit(r);
    ReapOrphans(r, true);
  }
  for (const auto& entry : r.paths) RemovePath(entry.first);
}

bool CleaningUp() {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  return r.closed;
}

}  // namespace ovpolicy::lifetime
