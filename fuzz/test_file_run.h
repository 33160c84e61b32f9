// What the policy test file targets do with a parsed file, whichever form it was written in.
#pragma once

#include "vyr/body.h"

// Thread-safety: stateless functions; each call works on its own records (the schemas it fits
// to are immutable and built once).
namespace ovpolicy::fuzz {

/// Decodes the body of `file` into a test file record, as the test directory reader does, and
/// prepares and fits it to a fixed provider schema with a lower and an upper version, as the
/// preflight does.
void RunTestFile(const vyr::File& file);

}  // namespace ovpolicy::fuzz
