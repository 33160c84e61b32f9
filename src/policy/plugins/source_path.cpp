/*
 * Splits directory and source into one shared list of elements, so a ".." in the source can remove
 * elements of the directory, then joins the list again.
 */
#include "policy/plugins/source_path.h"

#include <vector>

namespace ovpolicy::policy::plugins {
namespace {

// Appends the elements of `path` to `elems`, resolving "." and ".." against what is there.
void AddElements(std::string_view path, bool rooted, std::vector<std::string_view>& elems) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view elem = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A kept ".." cannot be cancelled by the next one: "policies" with "../../bin/p" drops
      // "policies", keeps the second ".." and gives "../bin/p".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);  // a relative path keeps its leading ".."
      }
      continue;
    }
    elems.push_back(elem);
  }
}

}  // namespace

std::string JoinSourcePath(std::string_view dir, std::string_view source) {
  // A directory that is not empty decides alone, which is why "/usr/bin/x" under "policies" stays
  // relative.
  bool rooted = dir.empty() ? source.starts_with('/') : dir.starts_with('/');
  std::vector<std::string_view> elems;
  AddElements(dir, rooted, elems);
  AddElements(source, rooted, elems);
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += '/';
    out += elems[i];
  }
  if (out.empty()) return ".";
  if (out.find('/') == std::string::npos) out.insert(0, "./");
  return out;
}

}  // namespace ovpolicy::policy::plugins
