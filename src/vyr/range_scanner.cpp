/*
 * Cuts a buffer into tokens and works out where each one lies in the source. Each scan step hands
 * the unread rest of the buffer to the split function, checks the answer, then walks the consumed
 * bytes one grapheme cluster at a time to move the position. The token's end is fixed during that
 * walk. An error is stored and ends the scan for good.
 */
#include "vyr/range_scanner.h"

#include <utility>

#include "unicode/grapheme.h"

namespace ovpolicy::vyr {

namespace {
// Tokens in a row that may consume nothing before the scanner gives up on the split function.
constexpr int kMaxEmptyTokens = 100;
}  // namespace

SplitResult ScanLines(std::string_view data, bool atEnd) {
  // Without this test the at-end branch below would turn empty input into an empty token.
  if (atEnd && data.empty()) return {};
  const std::size_t lf = data.find('\n');
  std::string_view line;
  std::size_t advance = 0;
  if (lf != std::string_view::npos) {
    line = data.substr(0, lf);
    advance = lf + 1;
  } else if (atEnd) {
    line = data;
    advance = data.size();
  } else {
    return {};  // ask for more data
  }
  // For "a\r\nb" the line is cut to "a" while the advance stays 3, so the dropped byte still
  // counts as consumed.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return SplitResult{advance, line, std::nullopt};
}

// The buffer is only viewed, so it must outlive the scanner.
RangeScanner::RangeScanner(std::string_view buffer, std::string filename, Pos start,
                           SplitFunc split)
    : filename_(std::move(filename)), buffer_(buffer), split_(std::move(split)), pos_(start) {}

RangeScanner RangeScanner::NewRangeScanner(std::string_view buffer, std::string filename,
                                           SplitFunc split) {
  return RangeScanner(buffer, std::move(filename), kInitialPos, std::move(split));
}

RangeScanner RangeScanner::NewRangeScannerFragment(std::string_view buffer, std::string filename,
                                                   Pos start, SplitFunc split) {
  return RangeScanner(buffer, std::move(filename), start, std::move(split));
}

bool RangeScanner::Scan() {
  // Offsets are relative to the buffer; a fragment's start position may have a larger byte
  // offset, so track how far into the buffer the scanner is separately from pos_.Byte.
  const std::size_t done = consumed_;
  if (done >= buffer_.size() || err_) return false;

  const std::string_view rest = buffer_.substr(done);
  SplitResult res = split_(rest, true);
  if (!res.Error && res.Advance > rest.size()) {
    res.Error = "split function consumed more bytes than it was given";
  }
  if (!res.Error && res.Advance == 0 && res.Token) {
    // The count rises before the comparison, so 100 such tokens pass and the next one fails.
    if (++emptyTokens_ > kMaxEmptyTokens) {
      res.Error = "split function returned too many tokens without consuming input";
    }
  } else if (res.Advance > 0) {
    emptyTokens_ = 0;
  }
  if (res.Error) {
    err_ = std::move(res.Error);
    cur_ = vyr::Range{filename_, pos_, pos_};
    tok_ = {};
    return false;
  }
  // Neither progress nor a token: stop without an error, leaving the last token and range in
  // place.
  if (res.Advance == 0 && !res.Token) return false;

  tok_ = res.Token.value_or(std::string_view{});
  const std::string_view consumed = rest.substr(0, res.Advance);
  const Pos start = pos_;
  Pos end = pos_;
  std::size_t seen = 0;  // bytes covered by the clusters before the current one
  for (std::size_t at = 0; at < consumed.size();) {
    const std::size_t next = unicode::NextGraphemeEnd(consumed, at);
    const unsigned char first = static_cast<unsigned char>(consumed[at]);
    pos_.Byte += static_cast<std::int64_t>(next - at);
    pos_.Column += 1;
    // CR LF forms one cluster, so it moves the position down one line, not two.
    if (first == '\r' || first == '\n') {
      pos_.Line += 1;
      pos_.Column = 1;
    }
    // A token that ends inside a cluster takes in the whole cluster; clusters past the token, such
    // as the line ending, move only the scanner's position.
    if (seen < tok_.size()) end = pos_;
    seen = next;
    at = next;
  }
  consumed_ = done + res.Advance;
  cur_ = tok_.empty() ? vyr::Range{filename_, start, start} : vyr::Range{filename_, start, end};
  return true;
}

RangeScanner NewRangeScanner(std::string_view buffer, std::string filename, SplitFunc split) {
  return RangeScanner::NewRangeScanner(buffer, std::move(filename), std::move(split));
}

RangeScanner NewRangeScannerFragment(std::string_view buffer, std::string filename, Pos start,
                                     SplitFunc split) {
  return RangeScanner::NewRangeScannerFragment(buffer, std::move(filename), start,
                                               std::move(split));
}

}  // namespace ovpolicy::vyr
