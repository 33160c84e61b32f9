/*
 * Walks the host's comma-separated list once, keeping the highest supported version seen so far; a
 * forced version bypasses the list.
 */
#include "internal/providerserver/version.h"

#include <charconv>

namespace ovpolicy::internal::providerserver {

std::optional<int> ChooseVersion(std::string_view offered, std::optional<int> forced) {
  if (forced) return forced;
  std::optional<int> best;
  while (!offered.empty()) {
    const size_t comma = offered.find(',');
    const std::string_view item = offered.substr(0, comma);
    offered = comma == std::string_view::npos ? std::string_view() : offered.substr(comma + 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    // An item must be a number to its end: "5x" yields 5 but stops at the "x", so it is dropped.
    if (ec != std::errc() || end != item.data() + item.size()) continue;
    if ((n == 5 || n == 6) && (!best || n > *best)) best = n;
  }
  return best;
}

}  // namespace ovpolicy::internal::providerserver
