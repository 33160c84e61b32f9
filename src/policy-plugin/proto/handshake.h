// What the host and every policy plugin agree on before a launch.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovpolicy::policy_plugin::proto {

/// The application protocol version the plugin set is filed under.
inline constexpr std::uint32_t kProtocolVersion = 1;
/// The environment variable that carries the cookie to the child.
inline constexpr std::string_view kCookieKey = "OV_POLICY_PLUGIN";
/// The cookie that marks a child as started by a policy-plugin host.
inline constexpr std::string_view kCookieValue = "7C3A91E05BD4";
/// The name the plugin kind is dispensed under.
inline constexpr std::string_view kPluginName = "plugin";

}  // namespace ovpolicy::policy_plugin::proto
