/*
 * Splits a byte stream into lines inside one fixed buffer. The unread bytes lie between begin_ and
 * end_; Next searches them for a line end and reads more only when it finds none. The returned
 * views point into that buffer, so a later call may overwrite them.
 */
#include "plugrine/line_reader.h"

#include <algorithm>
#include <cstring>

namespace ovpolicy::plugrine {

// The minimum keeps a part non-empty even after its final "\r" is held back.
PieceReader::PieceReader(runner::Reader& r, std::size_t size)
    : r_(r), buf_(std::max<std::size_t>(size, 16)) {}

errors::Result<std::optional<LinePiece>> PieceReader::Next() {
  // Marks how far the search has come, so bytes already searched are skipped after each read.
  std::size_t scanned = begin_;
  while (true) {
    const char* data = buf_.data();
    if (const void* nl = std::memchr(data + scanned, '\n', end_ - scanned)) {
      std::size_t at = static_cast<const char*>(nl) - data;
      std::string_view line(data + begin_, at - begin_);
      begin_ = at + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return std::optional<LinePiece>(LinePiece{line, false});
    }
    scanned = end_;
    if (end_ - begin_ == buf_.size()) {
      // A full buffer without a line end: hand it out as a part, keeping a final "\r" back in
      // case its "\n" comes next.
      std::string_view piece(data + begin_, buf_.size());
      if (piece.back() == '\r') piece.remove_suffix(1);
      begin_ += piece.size();
      return std::optional<LinePiece>(LinePiece{piece, true});
    }
    // Buffered bytes go out before the end or the error is reported.
    if (eof_ || err_) {
      if (end_ > begin_) {
        std::string_view rest(data + begin_, end_ - begin_);
        begin_ = end_;
        return std::optional<LinePiece>(LinePiece{rest, false});
      }
      if (err_) return *err_;
      return std::optional<LinePiece>();
    }
    // Moving the rest to the front guarantees room for the read, so a result of 0 means the end of
    // the stream and not a full buffer.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned -= begin_;
      begin_ = 0;
    }
    auto got = r_.Read(buf_.data() + end_, buf_.size() - end_);
    if (!got.ok()) {
      err_ = got.error();
    } else if (got.value() == 0) {
      eof_ = true;
    } else {
      end_ += got.value();
    }
  }
}

}  // namespace ovpolicy::plugrine
