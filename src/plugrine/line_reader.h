// A buffered line reader over a plugin pipe that never holds more than its buffer: a line
// longer than the buffer comes in pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "plugrine/runner/runner.h"

// Thread-safety: one thread per reader.
namespace ovpolicy::plugrine {

/// One piece of a line, without its line end ("\n" or "\r\n"); valid until the next read.
struct LinePiece {
  std::string_view Bytes;
  bool IsPart = false;  // the line goes on in the next piece
};

/// Reads lines in pieces of at most the buffer's size.
class PieceReader {
 public:
  /// Reads `r` through a buffer of `size` bytes (at least 16).
  PieceReader(runner::Reader& r, std::size_t size);

  /// The next piece; nothing at the end of the stream, or the read error after the last
  /// buffered bytes.
  errors::Result<std::optional<LinePiece>> Next();

 private:
  runner::Reader& r_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  std::optional<errors::Error> err_;
};

}  // namespace ovpolicy::plugrine
