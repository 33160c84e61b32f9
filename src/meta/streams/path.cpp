/*
 * Normalizes paths purely as text, without consulting the file system. RelPath passes both inputs
 * through CleanPath first, so its step-by-step comparison needs no handling of doubled slashes or
 * inner "." steps.
 */
#include "meta/streams/path.h"

#include <algorithm>

namespace ovpolicy::meta::streams {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // `out` up to here may not be taken back by ".."
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last step with its slash: "a/b" shrinks to "a", while "/a" stops at `dotdot`
        // and keeps "/".
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Protects a leading ".." from later ones, so "../.." keeps both steps.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (r < n && path[r] != '/') out += path[r++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::optional<std::string> RelPath(std::string_view base_path, std::string_view target_path) {
  std::string base = CleanPath(base_path);
  const std::string targ = CleanPath(target_path);
  if (targ == base) return ".";
  // A "." base has no steps to climb; left in place, it would add a false "..".
  if (base == ".") base.clear();
  const bool base_rooted = !base.empty() && base.front() == '/';
  const bool targ_rooted = !targ.empty() && targ.front() == '/';
  if (base_rooted != targ_rooted) return std::nullopt;

  // Find the first differing steps: base[b0, bi) and targ[t0, ti).
  const std::size_t bl = base.size();
  const std::size_t tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends because equal paths returned earlier, so some step must differ.
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The directory that ".." left has no known name, so no path back can be written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // One ".." per remaining base step: "b/c" has one slash and gives "../..".
    const auto seps = static_cast<std::size_t>(std::count(base.begin() + b0, base.end(), '/'));
    std::string out = "..";
    out.reserve(2 + seps * 3 + (tl - t0) + 1);
    for (std::size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) {
      out += '/';
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

}  // namespace ovpolicy::meta::streams
