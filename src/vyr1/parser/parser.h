// The native-syntax parser of the legacy reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "errors/error.h"
#include "vyr1/ast/node.h"
#include "vyr1/parser/pos_error.h"

// Thread-safety: stateless functions; each call parses on its own; safe from any thread.
namespace ovpolicy::vyr1::parser {

/// The deepest nesting of lists and objects together that a parse accepts.
inline constexpr int kMaxNesting = 1000;

/// Parses native-syntax text (CRLF pairs read as one newline) into a file whose root is an
/// ObjectList, with lead and line comments attached. Stops at the first error and returns it
/// and no tree; the last scanner report wins over any parse error. A list or object opened
/// deeper than kMaxNesting levels fails with "nesting deeper than 1000 levels" at its bracket.
errors::Result<ast::FilePtr, PosError> Parse(std::string_view src);

}  // namespace ovpolicy::vyr1::parser
