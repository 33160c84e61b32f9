// The number verbs: integers in bases 2, 8, 10 and 16 over GMP, and e, E, f, g, G over MPFR.
#pragma once

#include <string>

#include "stdlib/format/verb.h"
#include "value/number.h"

// Thread-safety: stateless functions (GMP and MPFR values live in each call); safe from any thread.
namespace ovpolicy::stdlib::format {

/// Appends the whole number `n` as verb `v` (b, d, o, x or X) writes it, by C's printf rules.
void AppendInteger(std::string& out, const Verb& v, const value::Number& n);

/// Appends `n` as verb `v` (e, E, f, g or G) writes it: with a precision (6 by default for e, E
/// and f) by MPFR's printf rounding to nearest in the C locale, g and G without one in the
/// shortest form.
void AppendFloat(std::string& out, const Verb& v, const value::Number& n);

}  // namespace ovpolicy::stdlib::format
