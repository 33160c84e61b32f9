// The command table as an ordered tree of names: exact lookups, prefix walks in key order and
// the longest key that starts a text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"

// Thread-safety: filled by one thread; once filled, the const lookups are safe from any thread.
namespace ovpolicy::cli {

/// Command names (trimmed) mapped to their factories, in byte order.
class CommandTree {
 public:
  /// Adds or replaces `name`.
  void Insert(std::string name, CommandFactory factory);
  /// Returns the factory of exactly `name`, or null.
  const CommandFactory* Find(std::string_view name) const;
  /// Returns the longest key that is a prefix of `text`.
  std::optional<std::string> LongestPrefix(std::string_view text) const;
  /// Returns the entries whose key begins with `prefix`, in key order.
  CommandMap WithPrefix(std::string_view prefix) const;
  /// Returns every entry.
  const CommandMap& All() const { return map_; }

 private:
  CommandMap map_;
};

}  // namespace ovpolicy::cli
