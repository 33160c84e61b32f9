// Writing a file that a child may later run. A child started while such a file is open for
// writing gets a copy of the descriptor and keeps it until its own exec, and for that long the
// file cannot be run ("Text file busy"): so no child is started while one is open.
#pragma once

#include "sync/mutex.h"

namespace ovpolicy::process {

/// Held from the open for writing of a file that may be executed to its close: `Spawn` starts
/// no child while any is held. Never start a child while holding one.
/// Thread-safety: any number of threads may hold one at once.
class ExecutableWrite {
 public:
  ExecutableWrite();
  ExecutableWrite(const ExecutableWrite&) = delete;
  ExecutableWrite& operator=(const ExecutableWrite&) = delete;

 private:
  sync::ReaderMutexLock lock_;
};

namespace detail {
/// The lock that writers hold shared and `Spawn` exclusively while a child starts.
sync::SharedMutex& ExecutableWriteLock();
}  // namespace detail

}  // namespace ovpolicy::process
