// The JSON-form parser: a token list to a value tree, with error recovery.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "vyr/diagnostic.h"
#include "vyr/json/node.h"
#include "vyr/pos.h"

namespace ovpolicy::vyr::json {

/// How many objects and arrays may enclose one another by default. A deeper value, or one the
/// parsing thread's stack has no room left for (vyr/stack_depth.h), is skipped and reported
/// ("Nesting too deep"), so no reader of a tree needs more stack than this bounds.
inline constexpr std::size_t kMaxNestingDepth = 1000;

/// The root of a parsed source and the problems found.
struct [[nodiscard]] ParseResult {
  NodePtr Root;  // never null: an InvalidVal when the root value failed
  vyr::Diagnostics Diags;
};

/// Scans `src` as if it began at `start` of the named file, parses one value and reports
/// "Extraneous data after value" when the value parsed cleanly but more tokens follow. Parsing
/// never stops early; every diagnostic is an error. At most `maxDepth` objects and arrays nest
/// (fewer on a nearly used-up stack).
ParseResult ParseFileContent(std::string_view src, const std::string& filename, vyr::Pos start,
                             std::size_t maxDepth = kMaxNestingDepth);

/// Returns the first of "false", "true" and "null" whose edit distance from `text` is at most
/// 2, or the empty text.
std::string KeywordSuggestion(std::string_view text);

}  // namespace ovpolicy::vyr::json
