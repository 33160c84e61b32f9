// Provider source addresses: host, namespace and type.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "ovaddr/parser_error.h"
#include "svchost/error.h"
#include "svchost/hostname.h"

namespace ovpolicy::ovaddr {

/// The plain error of a part check.
using Error = svchost::Error;

/// The namespace of a source written as a bare type.
inline constexpr std::string_view kUnknownProviderNamespace = "?";
/// The namespace of legacy providers, valid only on the default registry host.
inline constexpr std::string_view kLegacyProviderNamespace = "-";

/// A provider source address; all fields empty is the zero provider.
struct Provider {
  std::string Type;
  std::string Namespace;
  svchost::Hostname Hostname;

  /// Returns the host in display form, "/", the namespace, "/", the type; aborts on zero.
  std::string String() const;
  /// Returns "namespace/type" on the default registry host, else String(); aborts on zero.
  std::string ForDisplay() const;
  /// Reports whether all fields are empty.
  bool IsZero() const;

  /// Providers are equal when all three fields are.
  friend bool operator==(const Provider&, const Provider&) = default;
  /// Orders providers by type, namespace and host.
  friend std::strong_ordering operator<=>(const Provider&, const Provider&) = default;
};

/// Returns the registry host of sources written without one (a setting of the build).
const svchost::Hostname& DefaultProviderRegistryHost();

/// Parses a source of one to three parts ("[hostname/][namespace/]type").
svchost::Result<Provider, ParserError> ParseProviderSource(std::string_view source);

/// Normalises one namespace or type part (lower case, letters, digits and single dashes).
svchost::Result<std::string> ParseProviderPart(std::string_view part);

/// Normalises a part known to be valid; aborts with the error's text when it is not.
std::string MustParseProviderPart(std::string_view part);

/// Makes a provider from fixed valid parts; aborts on the legacy, unknown or empty namespace.
Provider NewProvider(svchost::Hostname host, std::string_view ns, std::string_view type);

}  // namespace ovpolicy::ovaddr
