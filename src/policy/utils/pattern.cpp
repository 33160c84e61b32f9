/*
 * Cuts the pattern at its stars, pins the outer literals to the two ends of the name, then
 * searches for the middle ones from left to right in what remains. A lone star and a pattern
 * without stars are settled before any cutting.
 */
#include "policy/utils/pattern.h"

#include <vector>

namespace ovpolicy::policy::utils {
namespace {

std::vector<std::string_view> SplitAtStars(std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t star = pattern.find('*', from);
    if (star == std::string_view::npos) {
      parts.push_back(pattern.substr(from));
      return parts;
    }
    parts.push_back(pattern.substr(from, star - from));
    from = star + 1;
  }
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  const std::vector<std::string_view> parts = SplitAtStars(pattern);
  // Needs at least one star: with a single part, first and last would be the same text and be
  // stripped twice.
  const std::string_view first = parts.front(), last = parts.back();
  if (!first.empty()) {
    if (!name.starts_with(first)) return false;
    name.remove_prefix(first.size());
  }
  if (!last.empty()) {
    if (!name.ends_with(last)) return false;
    name.remove_suffix(last.size());
  }
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    // Taking the leftmost hit leaves the longest rest for later parts, so no backtracking is
    // needed.
    const std::size_t at = name.find(parts[i]);
    if (at == std::string_view::npos) return false;
    name.remove_prefix(at + parts[i].size());
  }
  return true;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string_view::npos) return pattern == name;
  return MatchWildcard(pattern, name);
}

}  // namespace ovpolicy::policy::utils
