// Sweeping a cache for the temporaries of runs that died without their cleanup.
#pragma once

#include <initializer_list>
#include <string>

// Thread-safety: stateless; concurrent runs may sweep one tree at once.
namespace ovpolicy::lifetime {

/// Removes, in every directory exactly `depth` levels below `root` (0: `root` itself), the
/// entries whose names match one of the fnmatch `patterns` and that no live run holds (see
/// RemoveIfUnheld). Never follows a link; what cannot be read is left alone.
void RemoveUnheldBelow(const std::string& root, int depth,
                       std::initializer_list<const char*> patterns);

}  // namespace ovpolicy::lifetime
