/*
 * Builds the texts of the graph errors; the free functions at the end use std::visit to call the
 * matching method of whichever error the variant holds.
 */
#include "policy/runtime/framework/graph/errors.h"

namespace ovpolicy::policy::runtime::framework::graph {

std::string ExtractReferenceName(std::string_view key) {
  // Only the first colon counts: "pols:local.a" gives "local.a", but "/x/a:b:local.a" gives
  // "b:local.a". A key that ends at its first colon gives an empty name.
  std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  return std::string(key.substr(colon + 1));
}

std::string NodeNotFoundError::Error() const { return "node " + NodeKey + " does not exist"; }

std::string NodeAlreadyExistsError::Error() const { return "key " + NodeKey + " already exists"; }

std::string CyclicDependencyError::Error() const {
  std::string out = "cycle would be introduced: ";
  for (std::size_t i = 0; i < Path.size(); ++i) {
    if (i > 0) out += " -> ";
    out += Path[i];
  }
  return out;
}

std::vector<std::string> CyclicDependencyError::FriendlyPath() const {
  std::vector<std::string> out;
  out.reserve(Path.size());
  for (const std::string& k : Path) out.push_back(ExtractReferenceName(k));
  return out;
}

std::string ErrorText(const GraphError& err) {
  return std::visit([](const auto& e) { return e.Error(); }, err);
}

std::string_view ErrorCodeOf(const GraphError& err) {
  return std::visit([](const auto& e) { return e.ErrorCode(); }, err);
}

}  // namespace ovpolicy::policy::runtime::framework::graph
