#include "source_text.h"

#include <algorithm>

#include "check.h"

namespace ovpolicy::fuzz {

SourceText::SourceText(std::string_view src, std::string_view filename, bool decoded)
    : src_(src), filename_(filename), decoded_(decoded) {
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\n') lineFeeds_.push_back(static_cast<std::int64_t>(i));
  }
}

void SourceText::ExpectPos(const vyr::Pos& pos, bool end) const {
  Expect(pos.Line >= 1 && pos.Column >= 1 && pos.Byte >= 0,
         "a position counts lines and columns from 1");
  if (decoded_) return;
  Expect(pos.Byte <= static_cast<std::int64_t>(src_.size()), "a position lies within the source");
  // The line of a byte offset: one more than the line feeds before it. An end right after a
  // line feed may also stay on the line the feed ends.
  const std::int64_t line =
      1 + (std::lower_bound(lineFeeds_.begin(), lineFeeds_.end(), pos.Byte) - lineFeeds_.begin());
  const bool afterFeed =
      end && pos.Byte > 0 && src_[static_cast<std::size_t>(pos.Byte) - 1] == '\n';
  Expect(pos.Line == line || (afterFeed && pos.Line == line - 1),
         "a position's line counts the line feeds before it");
}

void SourceText::ExpectRange(const vyr::Range& r) const {
  if (r.Filename != filename_) return;
  ExpectPos(r.Start, false);
  // A token cut short by the end of the input has its error on the byte after it: a one-byte
  // range at the very end may end one byte past it.
  const auto size = static_cast<std::int64_t>(src_.size());
  if (r.Start.Byte == size && r.End.Byte == size + 1) return;
  ExpectPos(r.End, true);
  Expect(r.Start.Byte <= r.End.Byte, "a range does not end before it starts");
}

void SourceText::ExpectWithin(const vyr::Range& inner, const vyr::Range& outer,
                              std::string_view what) const {
  if (decoded_ || inner.Filename != filename_ || outer.Filename != filename_) return;
  Expect(outer.Start.Byte <= inner.Start.Byte && inner.End.Byte <= outer.End.Byte, what);
}

void SourceText::ExpectDiagnostics(const vyr::Diagnostics& diags) const {
  for (const vyr::DiagnosticPtr& d : diags) {
    if (d->Subject) ExpectRange(*d->Subject);
    if (d->Context) ExpectRange(*d->Context);
  }
}

}  // namespace ovpolicy::fuzz
