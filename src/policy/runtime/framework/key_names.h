// Names of graph keys for messages, with the file or directory part of the key removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime::framework {

/// Names keys that start with a known path: the longest path followed by ":" is removed, so a
/// path that itself holds ":" is not cut in the middle. Other keys are named by
/// `ExtractReferenceName`. Usable as a `FriendlyNameFunc`.
class KeyNamer {
 public:
  /// A namer for keys that start with one of `paths` (file paths or policy-set directories).
  explicit KeyNamer(std::vector<std::string> paths);

  /// The name of `key` for messages.
  std::string operator()(std::string_view key) const;

 private:
  std::vector<std::string> paths_;  // longest first
};

}  // namespace ovpolicy::policy::runtime::framework
