// The identities every value meets, checked on the values the fuzz targets compute.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include "value/value.h"

namespace ovpolicy::fuzz {

/// Expects `v` to equal itself (true when wholly known, never false otherwise, with every mark
/// it holds at any depth), its deep unmarking to hold no marks and to give back exactly those
/// marks, and, when wholly known, its unmarked form to equal it with the same canonical key.
void ExpectValueIdentities(const value::TypedValue& v);

}  // namespace ovpolicy::fuzz
