// Cutting a byte buffer into tokens (lines, as the system uses it) with the range of each.
#pragma once

// Thread-safety: one thread at a time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vyr/pos.h"
#include "vyr/range.h"

namespace ovpolicy::vyr {

/// What a split function returns: bytes consumed, the token (a view into the given bytes, or
/// none) and an error message (or none).
struct SplitResult {
  std::size_t Advance = 0;
  std::optional<std::string_view> Token;
  std::optional<std::string> Error;
};

/// A split function: given the unconsumed rest of the buffer and the at-end flag, says how much
/// to consume and which token that yields.
using SplitFunc = std::function<SplitResult(std::string_view data, bool atEnd)>;

/// The line splitter: a token is one line without its line feed and with one carriage return
/// at its end dropped; a last line without a line feed is a token too.
SplitResult ScanLines(std::string_view data, bool atEnd);

/// Walks a buffer token by token and gives each token its source range.
class RangeScanner {
 public:
  /// Returns a scanner over `buffer` that starts at line 1, column 1, byte 0.
  static RangeScanner NewRangeScanner(std::string_view buffer, std::string filename,
                                      SplitFunc split);
  /// Returns a scanner over a fragment of a larger file that starts at `start`.
  static RangeScanner NewRangeScannerFragment(std::string_view buffer, std::string filename,
                                              Pos start, SplitFunc split);

  /// Advances to the next token; true when one was produced.
  bool Scan();
  /// The range of the current token (after a failure, the empty range where it failed).
  const vyr::Range& Range() const { return cur_; }
  /// The bytes of the current token, a view into the buffer.
  std::string_view Bytes() const { return tok_; }
  /// The error that stopped the scanner, if any.
  const std::optional<std::string>& Err() const { return err_; }

 private:
  RangeScanner(std::string_view buffer, std::string filename, Pos start, SplitFunc split);

  std::string filename_;
  std::string_view buffer_;
  SplitFunc split_;
  Pos pos_;
  vyr::Range cur_;
  std::string_view tok_;
  std::optional<std::string> err_;
  std::size_t consumed_ = 0;  // bytes of the buffer consumed so far
  int emptyTokens_ = 0;       // tokens in a row that consumed nothing
};

/// Free-function spelling of `RangeScanner::NewRangeScanner`.
RangeScanner NewRangeScanner(std::string_view buffer, std::string filename, SplitFunc split);
/// Free-function spelling of `RangeScanner::NewRangeScannerFragment`.
RangeScanner NewRangeScannerFragment(std::string_view buffer, std::string filename, Pos start,
                                     SplitFunc split);

}  // namespace ovpolicy::vyr
