/*
 * Builds the output pair over the process's own descriptors or from given streams, and shortens
 * file names for display.
 */
#include "meta/streams/streams.h"

#include <unistd.h>

#include "meta/streams/path.h"

namespace ovpolicy::meta::streams {

Streams::Streams(ColorFormatter color)
    : Color(color), Stdout(STDOUT_FILENO, color), Stderr(STDERR_FILENO, color) {}

Streams::Streams(Stream out, Stream err, ColorFormatter color)
    : Color(std::move(color)), Stdout(std::move(out)), Stderr(std::move(err)) {}

std::string Streams::RelativePath(std::string_view path) const {
  if (BasePath.empty() || path.empty()) return std::string(path);
  std::optional<std::string> rel = RelPath(BasePath, path);
  // Seen from /a, the path /b would become ../b, 4 bytes against 2, so it stays.
  if (rel && rel->size() < path.size()) return std::move(*rel);
  return std::string(path);
}

}  // namespace ovpolicy::meta::streams
