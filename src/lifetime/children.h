// The direct children of this process, as the system lists them: those it started and, once it
// is a child subreaper, the orphaned descendants that came back to it.
#pragma once

#include <sys/types.h>

#include <vector>

// Thread-safety: stateless; safe from any thread.
namespace ovpolicy::lifetime {

/// The ids of this process's children, zombies included, in no order; empty when /proc cannot
/// be read.
std::vector<pid_t> ListChildren();

}  // namespace ovpolicy::lifetime
