// The %q form of messages, under the name the syntax package uses.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>

#include "unicode/quote.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Returns `text` double-quoted with escapes, as messages print names (see `unicode::Quote`).
inline std::string QuoteString(std::string_view text) { return unicode::Quote(text); }

}  // namespace ovpolicy::vyr::vyrsyntax
