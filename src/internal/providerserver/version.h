// The provider side of the plugin handshake's version choice.
#pragma once

#include <optional>
#include <string_view>

// Thread-safety: pure functions.
namespace ovpolicy::internal::providerserver {

/// Returns the protocol version to announce: `forced` when given, else the highest of 5 and 6
/// among the comma-separated versions the host offers (PLUGIN_PROTOCOL_VERSIONS); nothing when
/// the host offers neither.
std::optional<int> ChooseVersion(std::string_view offered, std::optional<int> forced);

}  // namespace ovpolicy::internal::providerserver
