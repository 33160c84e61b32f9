// Compiled regular expressions, kept in a bounded cache shared by the pattern functions.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

#include "errors/error.h"
#include "sync/mutex.h"

// Thread-safety: a PatternCache is safe from any thread: one mutex guards its entries, and compiled
// patterns are immutable and shared.
namespace ovpolicy::stdlib::regex {

/// The leading words of every compile failure.
inline constexpr std::string_view kParseErrorPrefix = "error parsing regexp: ";

/// Compiles `pattern` in RE2 syntax (UTF-8, nothing logged); fails with
/// "error parsing regexp: " and the compiler's text.
errors::Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern);

/// A bounded cache of compiled patterns and of compile failures, least recently used out first.
/// Safe to use from any number of threads; the patterns it returns are immutable.
class PatternCache {
 public:
  /// A cache of at most `capacity` patterns (at least one).
  explicit PatternCache(std::size_t capacity);

  /// The compiled `pattern` (or its compile failure), compiled on first use.
  errors::Result<std::shared_ptr<const RE2>> Get(std::string_view pattern);
  /// The number of patterns held.
  std::size_t Size() const;

 private:
  struct Entry;
  using List = std::list<Entry>;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Entry {
    std::string Pattern;
    errors::Result<std::shared_ptr<const RE2>> Compiled;
  };

  std::size_t capacity_;
  mutable sync::Mutex mu_;
  List order_ OV_GUARDED_BY(mu_);  // most recently used first
  std::unordered_map<std::string, List::iterator, Hash, std::equal_to<>> index_ OV_GUARDED_BY(mu_);
};

/// The cache the policy functions share (256 patterns).
PatternCache& SharedCache();

}  // namespace ovpolicy::stdlib::regex
