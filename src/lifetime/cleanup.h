// What an interrupted command must undo: the child processes it started (with their process
// groups) and the temporary files and directories it is writing. Whatever starts a child or
// makes a temporary path does so through this registry, under its lock, so the cleanup either
// sees the new entry or runs before it and keeps it from being made at all.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Thread-safety: every function may be called from any thread; one process-wide mutex guards
// the registry.
namespace ovpolicy::lifetime {

/// Starts a child through `start` (its pid, or -1 with errno set) while holding the registry's
/// lock, and tracks it until ForgetChild; `group`: it leads a process group of its own, which
/// the cleanup kills whole. Once the cleanup has begun, `start` is not called: -1, errno
/// ECANCELED.
pid_t StartChild(const std::function<pid_t()>& start, bool group);

/// Stops tracking the child `pid`. Call it before reaping the child, while its id is still ours.
void ForgetChild(pid_t pid);

/// Makes a temporary file or directory through `make` (its path, or "" when it failed) while
/// holding the registry's lock, and tracks the path until it is settled or removed. Once the
/// cleanup has begun, `make` is not called: "", errno ECANCELED.
std::string MakeTemp(const std::function<std::string()>& make);

/// Runs `settle` (which moves the temporary path into place, say) under the registry's lock and
/// stops tracking `path` when it returns true; returns its result. Once the cleanup has begun,
/// `settle` is not called: false, errno ECANCELED (the path is gone then).
bool SettleTemp(const std::string& path, const std::function<bool()>& settle);

/// Removes the tracked temporary `path` (a file, or a directory with everything in it) and stops
/// tracking it.
void RemoveTemp(const std::string& path);

/// Kills every tracked child with SIGKILL (its whole group when it leads one), removes every
/// tracked path and refuses new entries from then on. Only the first call does anything.
void CleanUp();

/// Whether CleanUp has begun.
bool CleaningUp();

}  // namespace ovpolicy::lifetime
