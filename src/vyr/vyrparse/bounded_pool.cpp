#include "vyr/vyrparse/bounded_pool.h"

#include <algorithm>
#include <thread>

#include "workpool/pool.h"

namespace ovpolicy::vyr::vyrparse {

static_assert(kPoolStackSize == workpool::kStackSize);

void RunBounded(std::size_t count, const std::function<void(std::size_t)>& job) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The process's parked threads: a parse started again and again starts no thread again.
  workpool::RunBounded(count, std::min(cores, kMaxPoolThreads), job);
}

}  // namespace ovpolicy::vyr::vyrparse
