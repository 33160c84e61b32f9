// The temporaries that runs leave in a plugin cache when they die without their cleanup
// (SIGKILL, out of memory): downloads in its root, unpack and discard directories beside the
// releases.
#pragma once

#include <string>

// Thread-safety: stateless; concurrent runs may sweep one cache at once.
namespace ovpolicy::internal::archive {

/// Removes the temporaries below the plugin cache `root` that no live run holds: "provider-*.zip"
/// and "mirror-*.zip" in the root, ".unpack-*" and ".discard-*" in each version directory
/// (ROOT/HOST/NAMESPACE/TYPE/VERSION). Never follows a link; what cannot be read is left alone.
void RemoveStaleTemporaries(const std::string& root);

}  // namespace ovpolicy::internal::archive
