// The errors of the graph operations, returned as values.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Thread-safety: plain values.
namespace ovpolicy::policy::runtime::framework::graph {

/// Returns the part of `key` after its first ":", or `key` whole when it has none.
std::string ExtractReferenceName(std::string_view key);

/// A key that the graph does not hold.
struct NodeNotFoundError {
  std::string NodeKey;

  /// Returns "node KEY does not exist".
  std::string Error() const;
  /// Returns "NODE_NOT_FOUND".
  std::string_view ErrorCode() const { return "NODE_NOT_FOUND"; }
  /// Returns `ExtractReferenceName` of the key.
  std::string FriendlyName() const { return ExtractReferenceName(NodeKey); }
  /// Equality of the key.
  bool operator==(const NodeNotFoundError&) const = default;
};

/// A key that the graph already holds.
struct NodeAlreadyExistsError {
  std::string NodeKey;

  /// Returns "key KEY already exists".
  std::string Error() const;
  /// Returns "NODE_ALREADY_EXISTS".
  std::string_view ErrorCode() const { return "NODE_ALREADY_EXISTS"; }
  /// Returns `ExtractReferenceName` of the key.
  std::string FriendlyName() const { return ExtractReferenceName(NodeKey); }
  /// Equality of the key.
  bool operator==(const NodeAlreadyExistsError&) const = default;
};

/// An edge that would close a cycle; `Path` reads from, to, the keys between, and from again.
struct CyclicDependencyError {
  std::vector<std::string> Path;

  /// Returns "cycle would be introduced: A -> B -> A".
  std::string Error() const;
  /// Returns "CYCLIC_DEPENDENCY".
  std::string_view ErrorCode() const { return "CYCLIC_DEPENDENCY"; }
  /// Returns each key of the path through `ExtractReferenceName`, in order.
  std::vector<std::string> FriendlyPath() const;
  /// Equality of the path.
  bool operator==(const CyclicDependencyError&) const = default;
};

/// Any error of `AddNode`, `Connect` or `Subgraph`.
using GraphError = std::variant<NodeNotFoundError, NodeAlreadyExistsError, CyclicDependencyError>;

/// Returns the `Error` text of whichever error `err` holds.
std::string ErrorText(const GraphError& err);
/// Returns the `ErrorCode` of whichever error `err` holds.
std::string_view ErrorCodeOf(const GraphError& err);

}  // namespace ovpolicy::policy::runtime::framework::graph
