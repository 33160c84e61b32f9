/*
 * Keeps command names in a sorted map and answers exact, longest-prefix and shared-prefix lookups,
 * each from a temporary string key built from the view.
 */
#include "cli/command_tree.h"

namespace ovpolicy::cli {

void CommandTree::Insert(std::string name, CommandFactory factory) {
  map_.insert_or_assign(std::move(name), std::move(factory));
}

const CommandFactory* CommandTree::Find(std::string_view name) const {
  const auto it = map_.find(std::string(name));
  return it == map_.end() ? nullptr : &it->second;
}

std::optional<std::string> CommandTree::LongestPrefix(std::string_view text) const {
  // The test reads n before lowering it, so the lengths run from the whole text down to 0 and an
  // empty key can still match last.
  for (std::size_t n = text.size() + 1; n-- > 0;) {
    const auto it = map_.find(std::string(text.substr(0, n)));
    if (it != map_.end()) return it->first;
  }
  return std::nullopt;
}

CommandMap CommandTree::WithPrefix(std::string_view prefix) const {
  CommandMap out;
  // Names sharing a prefix are neighbours in byte order, so the walk can stop at the first
  // mismatch.
  for (auto it = map_.lower_bound(std::string(prefix));
       it != map_.end() && std::string_view(it->first).substr(0, prefix.size()) == prefix; ++it) {
    out.emplace_hint(out.end(), it->first, it->second);
  }
  return out;
}

}  // namespace ovpolicy::cli
