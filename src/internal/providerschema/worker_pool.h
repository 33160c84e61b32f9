// The pool that fetches the selected releases of one provider side by side: indices handed
// over one at a time, a real failure cancelling the higher ones.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "errors/error.h"
#include "trace/context.h"

// Thread-safety: each call owns its workers and joins them before it returns.
namespace ovpolicy::internal::providerschema {

/// The most workers one pool starts.
inline constexpr std::size_t kMaxPoolWorkers = 4;

/// What became of each index: its error, and whether that error counts as its own failure
/// (not a cancellation caused by another index's failure).
struct PoolOutcome {
  std::vector<std::optional<errors::Error>> Errors;
  std::vector<bool> Failed;
};

/// Runs `work` for the indices 0..n-1 on min(n, 4) workers, each index under a child of `ctx`
/// that a failure of a lower index cancels (a failure never cancels a lower index, whose
/// outcome decides); indices not yet started then get their child's error. `work` writes only
/// its own index's results.
PoolOutcome RunPool(
    const trace::Context& ctx, std::size_t n,
    const std::function<std::optional<errors::Error>(const trace::Context&, std::size_t)>& work);

}  // namespace ovpolicy::internal::providerschema
