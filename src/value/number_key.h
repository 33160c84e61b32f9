// A sort key of numbers that agrees with the byte order of their decimal text.
#pragma once

// Thread-safety: a stateless function; safe from any thread.

#include <string>

#include "value/number.h"

namespace ovpolicy::value::detail {

/// Appends a key for `n` whose byte order and equality, also as part of a longer key, agree
/// with those of `n.ToDecimalString()` followed by a zero byte. A fraction is written as its
/// exact binary digits, so no decimal digits of it are computed.
void AppendDecimalOrderKey(const Number& n, std::string& out);

}  // namespace ovpolicy::value::detail
