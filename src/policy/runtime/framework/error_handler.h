// Turning graph errors into the texts of user-facing diagnostics.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "policy/runtime/framework/graph/errors.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime::framework {

/// Turns a graph key into the name that messages show (by default `ExtractReferenceName`).
using FriendlyNameFunc = std::function<std::string(std::string_view key)>;

/// The summary and detail of a diagnostic about a graph error.
struct GraphErrorText {
  std::string Summary;
  std::string Detail;

  /// Equality of both texts.
  bool operator==(const GraphErrorText&) const = default;
};

/// Words graph errors for policy authors.
struct ErrorHandler {
  /// The texts for a graph error: "Duplicate Definition", "Circular Dependency" or "Undefined
  /// Reference", naming the keys through `friendly` (null: `ExtractReferenceName` too);
  /// `keys` are not used for these.
  GraphErrorText HandleGraphError(
      const graph::GraphError& err, std::span<const std::string_view> keys = {},
      const FriendlyNameFunc& friendly = graph::ExtractReferenceName) const;

  /// The texts for any other error: "Graph Error" with fewer than two keys, else "Dependency
  /// Error" naming the first two keys through `friendly` (null: `ExtractReferenceName` too).
  GraphErrorText HandleGraphError(
      const errors::Error& err, std::span<const std::string_view> keys = {},
      const FriendlyNameFunc& friendly = graph::ExtractReferenceName) const;
};

}  // namespace ovpolicy::policy::runtime::framework
