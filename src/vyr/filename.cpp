#include "vyr/filename.h"

#include <unordered_set>

#include "sync/mutex.h"

namespace ovpolicy::vyr {
namespace {

struct Pool {
  sync::Mutex mu;
  std::unordered_set<std::string> names
      OV_GUARDED_BY(mu);  // node-based: element addresses never move
};

Pool& ThePool() {
  static Pool* pool = new Pool();  // never destroyed: ranges may outlive static destructors
  return *pool;
}

const std::string* Intern(std::string_view name) {
  if (name.empty()) return nullptr;
  // Most ranges are built from the name of the file just being read: a one-entry cache per
  // thread skips the lock for them.
  thread_local const std::string* last = nullptr;
  if (last != nullptr && *last == name) return last;
  Pool& pool = ThePool();
  sync::MutexLock lock(pool.mu);
  const std::string* interned = &*pool.names.emplace(name).first;
  last = interned;
  return interned;
}

}  // namespace

const std::string& FileName::Empty() {
  static const std::string* const empty = new std::string();  // outlives static destructors
  return *empty;
}

FileName::FileName(std::string_view name) : name_(Intern(name)) {}

}  // namespace ovpolicy::vyr
