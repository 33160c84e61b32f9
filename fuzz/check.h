// How the fuzz targets state the properties they check on what a call returned.
#pragma once

// Thread-safety: stateless; safe from any thread.

#include <string>
#include <string_view>

#include "errors/fatal.h"

namespace ovpolicy::fuzz {

/// Stops the run with `what` when `holds` is false: libFuzzer reports the abort with the input,
/// and a seed replay fails.
inline void Expect(bool holds, std::string_view what) {
  if (!holds) errors::Fatal("fuzz: property does not hold: " + std::string(what));
}

}  // namespace ovpolicy::fuzz
