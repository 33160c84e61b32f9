/*
 * Compiles RE2 patterns and keeps the outcomes, failures included, in a list ordered by last use,
 * with a hash index of iterators into that list. A lookup takes the lock, gives it up while
 * compiling, then takes it again and searches once more before it inserts.
 */
#include "stdlib/regex/cache.h"
#include "sync/mutex.h"

#include <algorithm>
#include <utility>

namespace ovpolicy::stdlib::regex {

errors::Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern) {
  RE2::Options opts(RE2::Quiet);
  opts.set_encoding(RE2::Options::EncodingUTF8);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return errors::Error(std::string(kParseErrorPrefix) + re->error());
  return std::shared_ptr<const RE2>(std::move(re));
}

PatternCache::PatternCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

errors::Result<std::shared_ptr<const RE2>> PatternCache::Get(std::string_view pattern) {
  {
    sync::MutexLock lock(mu_);
    auto it = index_.find(pattern);
    if (it != index_.end()) {
      // Splicing relinks the node without copying it or invalidating iterators, so the one stored
      // in the index stays right.
      order_.splice(order_.begin(), order_, it->second);
      return it->second->Compiled;
    }
  }
  // Compile outside the lock: a slow pattern must not hold up the other threads.
  errors::Result<std::shared_ptr<const RE2>> compiled = Compile(pattern);
  sync::MutexLock lock(mu_);
  auto it = index_.find(pattern);
  if (it != index_.end()) {  // another thread came first
    order_.splice(order_.begin(), order_, it->second);
    return it->second->Compiled;
  }
  order_.push_front(Entry{std::string(pattern), compiled});
  index_.emplace(order_.front().Pattern, order_.begin());
  while (order_.size() > capacity_) {
    // The index entry goes first, because its key is read from the list node that pop_back
    // destroys.
    index_.erase(order_.back().Pattern);
    order_.pop_back();
  }
  return compiled;
}

std::size_t PatternCache::Size() const {
  sync::MutexLock lock(mu_);
  return order_.size();
}

PatternCache& SharedCache() {
  static PatternCache cache(256);
  return cache;
}

}  // namespace ovpolicy::stdlib::regex
