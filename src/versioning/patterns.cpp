#include "versioning/patterns.h"

#include <string>

#include "errors/fatal.h"

namespace ovpolicy::versioning {

const RE2& VersionRegexp() {
  static const RE2* const re = [] {
    auto* r = new RE2(re2::StringPiece(kVersionPattern.data(), kVersionPattern.size()));
    if (!r->ok()) errors::Fatal("invalid version pattern: " + r->error());
    return r;
  }();
  return *re;
}

const RE2& ConstraintRegexp() {
  static const RE2* const re = [] {
    // Longer operators first; the anchors make the order irrelevant to the outcome anyway.
    const char* const ops[] = {"~>", ">=", "<=", "!=", ">", "<", "=", ""};
    std::string alternatives;
    for (const char* op : ops) {
      if (op != ops[0]) alternatives += '|';
      alternatives += RE2::QuoteMeta(op);
    }
    std::string_view core = kVersionPattern;
    core.remove_prefix(1);
    core.remove_suffix(1);
    const std::string pattern = "^\\s*(" + alternatives + ")\\s*(" + std::string(core) + ")\\s*$";
    auto* r = new RE2(pattern);
    if (!r->ok()) errors::Fatal("invalid version constraint pattern: " + r->error());
    return r;
  }();
  return *re;
}

}  // namespace ovpolicy::versioning
