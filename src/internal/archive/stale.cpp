/*
 * Sweeps a cache twice: depth 0 is the root itself, depth 4 counts host, namespace, type and
 * version below it.
 */
#include "internal/archive/stale.h"

#include "lifetime/stale_sweep.h"

namespace ovpolicy::internal::archive {

void RemoveStaleTemporaries(const std::string& root) {
  lifetime::RemoveUnheldBelow(root, 0, {"provider-*.zip", "mirror-*.zip"});
  // ROOT/HOST/NAMESPACE/TYPE/VERSION, beside the releases.
  lifetime::RemoveUnheldBelow(root, 4, {".unpack-*", ".discard-*"});
}

}  // namespace ovpolicy::internal::archive
