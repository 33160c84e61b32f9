#include "lifetime/process_end.h"

#include <atomic>

namespace ovpolicy::lifetime {
namespace {

std::atomic<bool> withoutTeardown{false};

}  // namespace

void EndWithoutTeardown() { withoutTeardown.store(true, std::memory_order_relaxed); }

bool EndsWithoutTeardown() { return withoutTeardown.load(std::memory_order_relaxed); }

Leftovers::~Leftovers() {
  if (EndsWithoutTeardown()) {
    // Never freed: the process ends right after and takes the memory with it, unvisited.
    new std::vector<std::shared_ptr<void>>(std::move(items_));
    return;
  }
  while (!items_.empty()) items_.pop_back();
}

}  // namespace ovpolicy::lifetime
