/*
 * Builds the summary and detail shown for graph errors. The graph's own errors are worded by the
 * type the variant holds, other errors by how many keys came with them. Both ways shorten keys
 * through one helper, so a caller's naming function applies to each key shown.
 */
#include "policy/runtime/framework/error_handler.h"

#include <type_traits>
#include <variant>

#include "unicode/quote.h"

namespace ovpolicy::policy::runtime::framework {
namespace {

// An empty std::function throws when called, so it is tested first and the default naming takes
// its place.
std::string Friendly(const FriendlyNameFunc& friendly, std::string_view key) {
  return friendly ? friendly(key) : graph::ExtractReferenceName(key);
}

}  // namespace

GraphErrorText ErrorHandler::HandleGraphError(const graph::GraphError& err,
                                              std::span<const std::string_view> /*keys*/,
                                              const FriendlyNameFunc& friendly) const {
  return std::visit(
      [&](const auto& e) -> GraphErrorText {
        using E = std::decay_t<decltype(e)>;
        // The branches are chosen at compile time because the error types differ in their members:
        // a cycle has `Path`, the others `NodeKey`.
        if constexpr (std::is_same_v<E, graph::NodeAlreadyExistsError>) {
          return {"Duplicate Definition",
                  "The resource " + unicode::Quote(Friendly(friendly, e.NodeKey)) +
                      " is already defined. Please ensure each resource has a unique name."};
        } else if constexpr (std::is_same_v<E, graph::CyclicDependencyError>) {
          // Joins the names in path order, unquoted: the keys "d:local.a", "d:local.b",
          // "d:local.a" give "local.a -> local.b -> local.a". The closing repeat comes from the
          // path itself.
          std::string path;
          for (std::size_t i = 0; i < e.Path.size(); ++i) {
            if (i > 0) path += " -> ";
            path += Friendly(friendly, e.Path[i]);
          }
          return {"Circular Dependency", "Circular dependency detected: " + path +
                                             ". Please review your policy dependencies."};
        } else {
          // A further error type in the variant stops the build here instead of being worded as an
          // undefined reference.
          static_assert(std::is_same_v<E, graph::NodeNotFoundError>);
          return {"Undefined Reference",
                  "The reference " + unicode::Quote(Friendly(friendly, e.NodeKey)) +
                      " is not defined. Please check your policy configuration."};
        }
      },
      err);
}

GraphErrorText ErrorHandler::HandleGraphError(const errors::Error& err,
                                              std::span<const std::string_view> keys,
                                              const FriendlyNameFunc& friendly) const {
  // Guards the reads of keys[0] and keys[1] below. A single key is not named, and keys after the
  // second are ignored.
  if (keys.size() < 2) return {"Graph Error", "Graph operation failed: " + err.Message()};
  return {"Dependency Error",
          "Could not establish dependency between " + unicode::Quote(Friendly(friendly, keys[0])) +
              " and " + unicode::Quote(Friendly(friendly, keys[1])) + ": " + err.Message()};
}

}  // namespace ovpolicy::policy::runtime::framework
