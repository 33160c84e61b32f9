#include "vyr/release.h"

#include <utility>
#include <vector>

namespace ovpolicy::vyr {

namespace {

// The objects waiting to be freed by the release that runs on this thread, if any.
thread_local std::vector<std::shared_ptr<const void>>* pendingReleases = nullptr;

// The queue's first capacity: enough for the objects a parsed file's tree queues at once.
constexpr std::size_t kInitialQueue = 64;

}  // namespace

void ReleaseIteratively(std::shared_ptr<const void> object) {
  if (pendingReleases != nullptr) {
    pendingReleases->push_back(std::move(object));
    return;
  }
  std::vector<std::shared_ptr<const void>> pending;
  // One allocation for the queue of a typical tree instead of one per doubling.
  pending.reserve(kInitialQueue);
  pending.push_back(std::move(object));
  pendingReleases = &pending;
  while (!pending.empty()) {
    std::shared_ptr<const void> next = std::move(pending.back());
    pending.pop_back();
    next.reset();  // an object freed here queues what it owns instead of freeing it
  }
  pendingReleases = nullptr;
}

}  // namespace ovpolicy::vyr
