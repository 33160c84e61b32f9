// A bounded parallel map: at most 8 operations at once, results in item order.
#pragma once

// Thread-safety: `op` runs on several threads at once; it must only read shared state.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "trace/context.h"
#include "workpool/pool.h"

namespace ovpolicy::validate {

/// The most operations a parallel map runs at the same time.
inline constexpr std::size_t kParallelLimit = 8;

/// Runs `op` on every item on min(8, n) of the process's pooled threads that take items in order,
/// each result in its own slot; items not started when `ctx` is stopped yield nothing. Returns the
/// concatenation of the result lists in item order.
template <class Item, class Op>
auto ParallelMap(const trace::Context& ctx, const std::vector<Item>& items, Op op)
    -> decltype(op(items.front())) {
  using List = decltype(op(items.front()));
  std::vector<List> slots(items.size());
  if (!items.empty()) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
        if (ctx.Done()) continue;
        slots[i] = op(items[i]);
      }
    };
    std::vector<workpool::Task> pool;
    std::size_t n = std::min(kParallelLimit, items.size());
    pool.reserve(n);
    for (std::size_t t = 0; t < n; ++t) pool.emplace_back(worker);
    for (auto& task : pool) task.Join();
  }
  List out;
  for (auto& slot : slots) {
    for (auto& r : slot) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ovpolicy::validate
