// The Node peer of the plugin cases: whether its modules are installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::casetest {

/// None when the Node peer started by `launcher` (a file in the peer's directory) has the
/// modules it needs; else the error a case shows: what is missing and "run scripts/setup".
std::optional<std::string> NodePeerMissing(std::string_view launcher);

}  // namespace ovpolicy::casetest
