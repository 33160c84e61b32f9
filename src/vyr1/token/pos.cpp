/*
 * Formats a position as text, with a colon after the file name only when both parts exist.
 */
#include "vyr1/token/pos.h"

namespace ovpolicy::vyr1::token {

std::string Pos::String() const {
  std::string s = Filename;
  if (IsValid()) {
    if (!s.empty()) s += ':';
    s += std::to_string(Line);
    s += ':';
    s += std::to_string(Column);
  }
  if (s.empty()) return "-";
  return s;
}

}  // namespace ovpolicy::vyr1::token
