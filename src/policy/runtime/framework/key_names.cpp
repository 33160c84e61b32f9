/*
 * Shortens graph keys for messages by cutting off the longest known path that a colon follows.
 */
#include "policy/runtime/framework/key_names.h"

#include <algorithm>
#include <utility>

#include "policy/runtime/framework/graph/errors.h"

namespace ovpolicy::policy::runtime::framework {

KeyNamer::KeyNamer(std::vector<std::string> paths) : paths_(std::move(paths)) {
  // Byte order among equal lengths puts duplicates side by side, as std::unique needs.
  std::sort(paths_.begin(), paths_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

std::string KeyNamer::operator()(std::string_view key) const {
  // With paths "a" and "a:b", key "a:b:c" gives "c", not "b:c".
  for (const std::string& path : paths_) {
    if (key.size() > path.size() && key.starts_with(path) && key[path.size()] == ':') {
      return std::string(key.substr(path.size() + 1));
    }
  }
  return graph::ExtractReferenceName(key);
}

}  // namespace ovpolicy::policy::runtime::framework
