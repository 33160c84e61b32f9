// What an interrupted command must undo: the child processes it started (with their process
// groups and, once the program is a subreaper, the orphans they left), and the temporary files
// and directories it is writing (each locked as this run's). Whatever starts a child or makes a
// temporary path does so through this registry, under its lock, so the cleanup either sees the
// new entry or runs before it and keeps it from being made at all.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Thread-safety: every function may be called from any thread; one process-wide mutex guards
// the registry.
namespace ovpolicy::lifetime {

/// Starts a child through `start` (its pid, or -1 with errno set) while holding the registry's
/// lock, and tracks it until ReapChild; `group`: it leads a process group of its own, which
/// the cleanup kills whole. Once the cleanup has begun, `start` is not called: -1, errno
/// ECANCELED.
pid_t StartChild(const std::function<pid_t()>& start, bool group);

/// Stops tracking the child `pid` and reaps it, waiting for it to end; returns its wait status
/// (as for WIFEXITED). Both happen under the registry's lock, so no reaper of orphans ever
/// takes the child for one of them. Orphans that ended meanwhile are reaped too.
int ReapChild(pid_t pid);

/// Makes this process a child subreaper: a descendant whose parent ends comes back to it as an
/// orphan instead of going to the system's reaper. From then on the cleanup and StopOrphans
/// kill and reap such orphans; before, no child that is not tracked is ever waited for. False
/// when the system refuses.
bool AdoptOrphans();

/// Kills every orphan that came back to this process (see AdoptOrphans), and those that come
/// back as they die, and reaps them all. The program calls it once its command is done.
void StopOrphans();

/// Makes a temporary file or directory through `make` (its path, or "" when it failed) while
/// holding the registry's lock, locks it as this live run's (see temp_lock.h) and tracks the
/// path until it is settled or removed. Once the cleanup has begun, `make` is not called: "",
/// errno ECANCELED. When the lock cannot be had, the path is removed: "", errno set (EAGAIN:
/// another run removed it first).
std::string MakeTemp(const std::function<std::string()>& make);

/// Runs `settle` (which moves the temporary path into place, say) under the registry's lock and
/// stops tracking `path` when it returns true; returns its result. Once the cleanup has begun,
/// `settle` is not called: false, errno ECANCELED (the path is gone then).
bool SettleTemp(const std::string& path, const std::function<bool()>& settle);

/// Removes the tracked temporary `path` (a file, or a directory with everything in it) and stops
/// tracking it.
void RemoveTemp(const std::string& path);

/// Whether the cleanup has begun: a cheap check for a writer to make between two writes.
bool Interrupted();

/// Declares that the calling thread writes into tracked temporary paths while it exists. The
/// cleanup waits for every such writer to end (they stop at their next Interrupted check)
/// before it removes the paths, so no file is made in a directory while it is being removed.
/// Thread-safety: made and destroyed by one thread.
class TempWriter {
 public:
  TempWriter();
  ~TempWriter();
  TempWriter(const TempWriter&) = delete;
  TempWriter& operator=(const TempWriter&) = delete;
  /// False when the cleanup had begun already: nothing may be written then.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

/// Waits for the writers (see TempWriter), kills every tracked child with SIGKILL (its whole
/// group when it leads one), then the orphans of a subreaper (see AdoptOrphans), removes every
/// tracked path and refuses new entries from then on. Only the first call does anything.
void CleanUp();

/// Whether CleanUp has begun.
bool CleaningUp();

}  // namespace ovpolicy::lifetime
