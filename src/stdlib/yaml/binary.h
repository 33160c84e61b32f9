// The text of a scalar tagged as binary: standard base64, padded or not, broken into lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovpolicy::stdlib::yaml {

/// The bytes that `text` encodes in standard base64 (white space between characters ignored,
/// "=" padding only at the end); none when it is not such text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace ovpolicy::stdlib::yaml
