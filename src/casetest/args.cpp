#include "casetest/args.h"

#include <charconv>
#include <cstdint>

namespace ovpolicy::casetest {

bool ParsePosArg(std::string_view text, vyr::Pos& pos) {
  std::int64_t parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find(',', at) : text.size();
    if (end == std::string_view::npos) return false;
    const char* first = text.data() + at;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, parts[i]);
    if (ec != std::errc() || ptr != last || first == last) return false;
    at = end + 1;
  }
  pos = vyr::Pos{parts[0], parts[1], parts[2]};
  return true;
}

bool ParseStartArg(std::string_view arg, vyr::Pos& pos) {
  constexpr std::string_view kPrefix = "start=";
  return arg.starts_with(kPrefix) && ParsePosArg(arg.substr(kPrefix.size()), pos);
}

}  // namespace ovpolicy::casetest
