// Releasing shared objects that own long chains of further shared objects without recursion.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <memory>

namespace ovpolicy::vyr {

/// Drops a reference to `object` without recursing into what its destruction frees: objects
/// released while another release runs on this thread are queued and freed one by one by the
/// outermost release, so freeing a chain or tree of any height uses bounded stack. Destructors
/// of tree nodes and evaluation contexts release what they own this way.
void ReleaseIteratively(std::shared_ptr<const void> object);

}  // namespace ovpolicy::vyr
