#include "vyr/release.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace ovpolicy::vyr {

namespace {

// The objects waiting to be freed by one outermost release: the first few in place (most
// releases free a short chain of contexts), the rest in a list made on the first spill.
class ReleaseQueue {
 public:
  void Push(std::shared_ptr<const void> object) {
    if (few_ < kFew) {
      inPlace_[few_++] = std::move(object);
      return;
    }
    // One allocation for the queue of a typical tree instead of one per doubling.
    if (more_.empty()) more_.reserve(kFirstSpill);
    more_.push_back(std::move(object));
  }
  // Takes one waiting object into `out`; false when none waits.
  bool Pop(std::shared_ptr<const void>& out) {
    if (!more_.empty()) {
      out = std::move(more_.back());
      more_.pop_back();
      return true;
    }
    if (few_ == 0) return false;
    out = std::move(inPlace_[--few_]);
    return true;
  }

 private:
  static constexpr std::size_t kFew = 8;
  // The spill list's first capacity: enough for the objects a parsed file's tree queues at once.
  static constexpr std::size_t kFirstSpill = 64;
  std::array<std::shared_ptr<const void>, kFew> inPlace_;
  std::size_t few_ = 0;
  std::vector<std::shared_ptr<const void>> more_;
};

// The queue of the release that runs on this thread, if any.
thread_local ReleaseQueue* pendingReleases = nullptr;

}  // namespace

void ReleaseIteratively(std::shared_ptr<const void> object) {
  if (pendingReleases != nullptr) {
    pendingReleases->Push(std::move(object));
    return;
  }
  ReleaseQueue pending;
  pending.Push(std::move(object));
  pendingReleases = &pending;
  std::shared_ptr<const void> next;
  while (pending.Pop(next)) {
    next.reset();  // an object freed here queues what it owns instead of freeing it
  }
  pendingReleases = nullptr;
}

}  // namespace ovpolicy::vyr
