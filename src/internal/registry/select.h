// Which releases of a provider an acquisition fetches: the source's parts, a constraint that
// pins one version, and the lowest and highest listed releases that match a constraint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "internal/registry/registry.h"

// Thread-safety: stateless.
namespace ovpolicy::internal::registry {

/// The host (normalised), namespace and type of a provider source.
struct SourceParts {
  std::string Host;
  std::string Ns;
  std::string Type;
};

/// The namespace that a source of one part is looked up under.
inline constexpr std::string_view kDefaultNamespace = "merrowin";

/// Parses a provider source; a bare type gets the default registry host and "merrowin".
errors::Result<SourceParts> ParseSource(std::string_view source);

/// A constraint's pinned version, in normalised form; empty `version` when nothing is pinned.
struct Pin {
  std::string Version;
  bool Pinned = false;
};

/// Whether the constraint names exactly one version that it also admits.
errors::Result<Pin> ExactVersionConstraint(std::string_view constraint);

/// The listed texts of the lowest and highest releases (one when only one) that parse, are
/// offered for this build's platform (or list no platforms), are no pre-release and match.
errors::Result<std::vector<std::string>> SelectVersions(const std::vector<ProviderVersion>& listing,
                                                        std::string_view constraint);

}  // namespace ovpolicy::internal::registry
