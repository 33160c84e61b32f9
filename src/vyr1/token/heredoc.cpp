// The content of a heredoc token.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vyr1/token/token.h"

namespace ovpolicy::vyr1::token {

errors::Result<std::string> UnindentHeredoc(std::string_view t) {
  const std::size_t m = t.find('\n');
  if (m == std::string_view::npos) return errors::Error("heredoc doesn't contain newline");
  const auto n = static_cast<std::ptrdiff_t>(t.size());
  const auto mm = static_cast<std::ptrdiff_t>(m);
  // The body runs from after the marker line to before the closing anchor and its newline:
  // m-1 bytes in the plain form ("<<" and the anchor), m-2 in the indented one ("<<-").
  const bool indented = t.size() > 2 && t[2] == '-';
  const std::ptrdiff_t bodyEnd = indented ? n - mm + 2 : n - mm + 1;
  if (bodyEnd < mm + 1) return errors::Error("heredoc text ends before its closing anchor");
  // The plain body; in the indented form it can be one byte shorter than the marker allows.
  const std::string_view plain =
      t.substr(m + 1, std::max<std::ptrdiff_t>(n - mm + 1 - (mm + 1), 0));
  if (!indented) return std::string(plain);

  const std::string_view body = t.substr(m + 1, static_cast<std::size_t>(bodyEnd - (mm + 1)));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(body.substr(start));
      break;
    }
    pieces.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
  const std::string_view prefix = pieces.back();
  for (std::string_view piece : pieces) {
    if (!piece.starts_with(prefix)) {
      const std::size_t last = plain.find_last_not_of(" \t");
      return std::string(plain.substr(0, last == std::string_view::npos ? 0 : last + 1));
    }
  }
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    out.append(pieces[i].substr(prefix.size()));
    out.push_back('\n');
  }
  return out;
}

}  // namespace ovpolicy::vyr1::token
