// Reading a runner's pipe to its end.
#pragma once

#include <string>

#include "plugrine/runner/runner.h"

// Thread-safety: as the reader's Read.
namespace ovpolicy::plugrine::runner {

/// Reads `r` until its end or a read error and returns what was read.
inline std::string ReadAll(Reader& r) {
  std::string out;
  char buf[4096];
  while (true) {
    auto got = r.Read(buf, sizeof buf);
    if (!got.ok() || got.value() == 0) return out;
    out.append(buf, got.value());
  }
}

}  // namespace ovpolicy::plugrine::runner
