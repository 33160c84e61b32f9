// The handshakes and client settings of this program's two plugin kinds: policy plugins and
// provider plugins. Plugin authors find the cookies in the README.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plugrine/client.h"

// Thread-safety: the functions build new records.
namespace ovpolicy::plugrine {

/// The cookie variable of policy plugins.
inline constexpr std::string_view kPolicyCookieKey = "OV_POLICY_PLUGIN";
/// The cookie of policy plugins: 12 upper-case hexadecimal digits.
inline constexpr std::string_view kPolicyCookieValue = "ECE410B5F175";
/// The cookie variable of provider plugins.
inline constexpr std::string_view kProviderCookieKey = "OV_PLUGIN_MAGIC_COOKIE";
/// The cookie of provider plugins: 64 lower-case hexadecimal digits.
inline constexpr std::string_view kProviderCookieValue =
    "a0653668d9a953c413bd201be47e9b5e9130ae25448840a3cb74c8c65bd06aba";

/// Policy plugins: version 1, one kind "plugin".
HandshakeConfig PolicyHandshake();
/// Provider plugins: version 4 (never offered; versions 5 and 6 are).
HandshakeConfig ProviderHandshake();

/// The settings of a policy plugin at `path`: its kind "plugin" for version 1, automatic mutual
/// TLS, gRPC only, its standard error into `stderrBuffer`, logging through `logger`.
std::shared_ptr<ClientConfig> PolicyPluginConfig(const std::string& path, WriterPtr stderrBuffer,
                                                 vyrlog::LoggerPtr logger);

/// The settings of a provider plugin at `path`: versions 5 and 6 (kinds "provider"), automatic
/// mutual TLS, gRPC only, a 60 s start, its standard error discarded, managed.
std::shared_ptr<ClientConfig> ProviderPluginConfig(const std::string& path,
                                                   vyrlog::LoggerPtr logger);

}  // namespace ovpolicy::plugrine
