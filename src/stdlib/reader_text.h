// The text of a reader's or library's failure when an argument may be sensitive.
#pragma once

#include <string>
#include <string_view>

#include "value/function.h"

namespace ovpolicy::stdlib {

/// What a reader's text becomes when an argument of the call carried a mark: such texts quote
/// fragments of the input.
inline constexpr std::string_view kSensitiveFailure = "failed on a sensitive argument";

/// `message`, or `words` (its leading words) followed by ": failed on a sensitive argument" when
/// any argument of the call carried a mark.
inline std::string ReaderText(const value::CallInfo& info, std::string_view words,
                              std::string message) {
  if (!info.AnyArgMarked()) return message;
  return std::string(words) + ": " + std::string(kSensitiveFailure);
}

}  // namespace ovpolicy::stdlib
