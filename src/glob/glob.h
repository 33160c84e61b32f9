// Slash-separated glob patterns: "*" matches any run of characters other than "/", "?" one
// character other than "/", "[...]" a character class (negated by a leading "^", ranges "a-z"),
// and a backslash quotes the next character. Letter case counts; the whole text must match.
#pragma once

#include <string_view>

// Thread-safety: stateless.
namespace ovpolicy::glob {

/// Reports whether `pattern` is well formed: every class closed and non-empty, every range in
/// order, no backslash at the end.
bool Valid(std::string_view pattern);

/// Reports whether `pattern` matches all of `text`; a malformed pattern matches nothing.
/// Patterns and texts are read as UTF-8; a byte that is no character stands for itself.
bool Match(std::string_view pattern, std::string_view text);

}  // namespace ovpolicy::glob
