// The program as the reaper of its descendants: while a command runs, a descendant whose parent
// ends comes back to the program, and none is left once the command is done.
#pragma once

#include "lifetime/cleanup.h"

namespace ovpolicy::lifetime {

/// Makes the process a child subreaper while it exists; its end kills and reaps the orphans
/// that came back (see AdoptOrphans, StopOrphans). Thread-safety: made and destroyed by one
/// thread, around a command that starts children.
class Subreaper {
 public:
  /// Adopts orphans from now on.
  Subreaper() { AdoptOrphans(); }
  /// Kills and reaps every orphan left.
  ~Subreaper() { StopOrphans(); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

}  // namespace ovpolicy::lifetime
