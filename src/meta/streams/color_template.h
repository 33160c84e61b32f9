// A line of fixed markup with holes for plain text, its fixed parts expanded once.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meta/streams/color.h"

namespace ovpolicy::meta::streams {

/// Fixed texts with a hole between each two, whose markup is expanded once when the template is
/// made. `Expand` gives exactly what the formatter gives for the joined text: a hole that holds
/// a "[" (which could start a token) and a template whose fixed text could join a hole into a
/// token go through the formatter whole.
/// Thread-safety: immutable once made; may be used from any thread.
class ColorTemplate {
 public:
  /// Makes the template of `fixed` (one hole between each two) for the formatter `color`.
  ColorTemplate(const ColorFormatter& color, std::vector<std::string> fixed);

  /// Returns the text of the fixed parts with `holes` (one fewer than the fixed parts) between
  /// them, markup expanded as `Color` of the formatter would expand it.
  std::string Expand(std::span<const std::string_view> holes) const;

 private:
  ColorFormatter color_;
  std::vector<std::string> fixed_;     // as given
  std::vector<std::string> expanded_;  // each fixed part expanded alone, without the reset
  std::size_t expandedSize_ = 0;
  bool whole_ = false;  // a fixed part ends in what a hole could close into a token
  bool reset_ = false;  // a known name was expanded and the formatter appends a reset
};

}  // namespace ovpolicy::meta::streams
