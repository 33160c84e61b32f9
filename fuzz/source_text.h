// The source a fuzz target parsed, for checking that the ranges a parse hands out lie in it.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <cstdint>
#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/filename.h"
#include "vyr/range.h"

namespace ovpolicy::fuzz {

/// One source buffer and the offsets of its line feeds. Immutable once built; it views `src`,
/// which must outlive it.
class SourceText {
 public:
  /// The source `src` as read under the file name `filename`. With `decoded`, the ranges come
  /// from text decoded out of the source (a JSON string's template, which counts an escape as
  /// the text it stands for and a byte that is no UTF-8 as a three-byte replacement): then only
  /// their order and their lines and columns counting from 1 are checked.
  SourceText(std::string_view src, std::string_view filename, bool decoded = false);

  /// The bytes.
  std::string_view Bytes() const { return src_; }
  /// Expects `r`, when it names this file, to lie in the source: offsets in order, within the
  /// buffer, at lines that match the line feeds before them (counted from 1), at columns from 1.
  /// A zero range (no source) is not checked; a one-byte range just past the end (an error on
  /// a token the input cut short) is allowed.
  void ExpectRange(const vyr::Range& r) const;
  /// Expects `inner`, when both name this file, to lie within `outer` (not checked for ranges
  /// of decoded text).
  void ExpectWithin(const vyr::Range& inner, const vyr::Range& outer, std::string_view what) const;
  /// `ExpectRange` of the subject and context of every diagnostic of `diags`.
  void ExpectDiagnostics(const vyr::Diagnostics& diags) const;

 private:
  void ExpectPos(const vyr::Pos& pos, bool end) const;

  std::string_view src_;
  vyr::FileName filename_;
  bool decoded_;
  std::vector<std::int64_t> lineFeeds_;
};

}  // namespace ovpolicy::fuzz
