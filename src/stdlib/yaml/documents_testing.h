// For tests and benchmarks: YAML documents that stress the reader's limits.
#pragma once

#include <string>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::yaml::testing {

/// "l0: &l0 [x, x, ...]", then on each further line an anchored list of `width` aliases of the
/// line before: `levels` lines that expand to width^levels nodes.
inline std::string AliasBombDocument(int levels, int width) {
  std::string doc;
  for (int l = 0; l < levels; ++l) {
    const std::string name = std::to_string(l);
    doc.append("l").append(name).append(": &l").append(name).append(" [");
    for (int i = 0; i < width; ++i) {
      if (i > 0) doc.append(", ");
      if (l == 0) {
        doc.append("x");
      } else {
        doc.append("*l").append(std::to_string(l - 1));
      }
    }
    doc.append("]\n");
  }
  return doc;
}

}  // namespace ovpolicy::stdlib::yaml::testing
