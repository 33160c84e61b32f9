#include "meta/streams/color_template.h"

#include <algorithm>
#include <utility>

namespace ovpolicy::meta::streams {
namespace {

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Whether `text` ends in a "[" followed by name bytes only: a token the next text could close.
bool EndsOpen(std::string_view text) {
  std::size_t i = text.size();
  while (i > 0 && IsNameByte(text[i - 1])) --i;
  return i > 0 && text[i - 1] == '[';
}

}  // namespace

ColorTemplate::ColorTemplate(const ColorFormatter& color, std::vector<std::string> fixed)
    : color_(color), fixed_(std::move(fixed)) {
  ColorFormatter plain = color_;
  plain.Reset = false;
  ColorFormatter withReset = color_;
  withReset.Reset = true;
  for (std::size_t i = 0; i < fixed_.size(); ++i) {
    if (i + 1 < fixed_.size() && EndsOpen(fixed_[i])) whole_ = true;
    std::string part = plain.Color(fixed_[i]);
    // The formatter appends its reset exactly when it expanded a known name.
    if (color_.Reset && !color_.Disable && withReset.Color(fixed_[i]).size() > part.size()) {
      reset_ = true;
    }
    expandedSize_ += part.size();
    expanded_.push_back(std::move(part));
  }
}

std::string ColorTemplate::Expand(std::span<const std::string_view> holes) const {
  bool whole = whole_ || holes.size() + 1 != fixed_.size();
  // With room for the line end a print adds.
  std::size_t size = expandedSize_ + (reset_ ? 4 : 0) + 1;
  for (const std::string_view h : holes) {
    if (h.find('[') != std::string_view::npos) whole = true;
    size += h.size();
  }
  if (whole) {
    // The fixed parts and the holes in turn, any holes past the last fixed part at the end.
    std::string joined;
    for (std::size_t i = 0; i < std::max(fixed_.size(), holes.size()); ++i) {
      if (i < fixed_.size()) joined += fixed_[i];
      if (i < holes.size()) joined += holes[i];
    }
    return color_.Color(joined);
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < expanded_.size(); ++i) {
    out += expanded_[i];
    if (i < holes.size()) out += holes[i];
  }
  if (reset_) out += "\x1b[0m";
  return out;
}

}  // namespace ovpolicy::meta::streams
