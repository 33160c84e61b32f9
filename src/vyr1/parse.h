// The entry of the legacy reader: a configuration text in either syntax into its tree.
#pragma once

#include <string_view>

#include "errors/error.h"
#include "vyr1/ast/node.h"

// Thread-safety: stateless functions; each call parses on its own; safe from any thread.
namespace ovpolicy::vyr1 {

/// The syntax of a legacy configuration text.
enum class Mode { Native, JSON };

/// Returns the syntax of `src`: JSON when its first character that is not Unicode white space
/// is "{", else native (also for an empty text, a byte-order mark or an invalid byte).
Mode LexMode(std::string_view src);

/// Parses `src` in the syntax `LexMode` picks and returns that parser's tree or error unchanged
/// (native errors read "At L:C: ...", JSON ones "L:C: ..." or carry no position).
errors::Result<ast::FilePtr> parse(std::string_view src);

}  // namespace ovpolicy::vyr1
