// Writing values as YAML: one document without markers, in block style, every string in double
// quotes except those holding a line break, which become literal blocks.
#pragma once

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::yaml {

/// The YAML text of a wholly known, unmarked value, ending in a newline: maps and objects as
/// mappings with their keys in byte order (a key whose ':' would stand more than 1024 characters
/// from its start as an explicit "? key" entry), lists, sets and tuples as sequences, numbers in
/// decimal (".inf" and "-.inf" for the infinities). Fails with "cannot serialize unknown value
/// as YAML" and, for a capsule, "can't marshal %s as YAML" (its type's name).
value::Expected<std::string> Write(const value::TypedValue& v);

/// `text` in double quotes with YAML's escapes; every other character is written as it is.
std::string DoubleQuoted(std::string_view text);

}  // namespace ovpolicy::stdlib::yaml
