#include "lifetime/cleanup.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "sync/mutex.h"

namespace ovpolicy::lifetime {
namespace {

struct Registry {
  sync::Mutex mu;
  std::map<pid_t, bool> children OV_GUARDED_BY(mu);  // pid -> leads its own group
  std::set<std::string> paths OV_GUARDED_BY(mu);
  bool closed OV_GUARDED_BY(mu) = false;  // the cleanup has begun
};

Registry& Get() {
  static Registry* const r = new Registry();  // never destroyed: threads may use it up to the exit
  return *r;
}

void RemovePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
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

void ForgetChild(pid_t pid) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  r.children.erase(pid);
}

std::string MakeTemp(const std::function<std::string()>& make) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (r.closed) {
    errno = ECANCELED;
    return {};
  }
  std::string path = make();
  if (!path.empty()) r.paths.insert(path);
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
  r.paths.erase(path);
  return true;
}

void RemoveTemp(const std::string& path) {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  RemovePath(path);
  r.paths.erase(path);
}

void CleanUp() {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  if (r.closed) return;
  r.closed = true;
  // The children first: they may be writing into the paths. A tracked child is not reaped yet,
  // so neither its id nor its group's can belong to another process.
  for (const auto& [pid, group] : r.children) {
    if (group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (const std::string& path : r.paths) RemovePath(path);
}

bool CleaningUp() {
  Registry& r = Get();
  sync::MutexLock lock(r.mu);
  return r.closed;
}

}  // namespace ovpolicy::lifetime
