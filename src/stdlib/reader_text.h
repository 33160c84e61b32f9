// The text of a reader's or library's failure when an argument may be sensitive, and the failure of
// the call that a decoder's reader makes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "value/error.h"
#include "value/function.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

/// What a reader's text becomes when an argument of the call carried a mark: such texts quote
/// fragments of the input.
inline constexpr std::string_view kSensitiveFailure = "failed on a sensitive argument";

/// `message`, or `words` (its leading words) followed by ": failed on a sensitive argument" when
/// any argument of the call carried a mark; with no `words`, that text alone.
inline std::string ReaderText(const value::CallInfo& info, std::string_view words,
                              std::string message) {
  if (!info.AnyArgMarked()) return message;
  if (words.empty()) return std::string(kSensitiveFailure);
  return std::string(words) + ": " + std::string(kSensitiveFailure);
}

/// A decoder's failure to read its text: an error of the call, not of the argument (the text was
/// a valid string), worded as `ReaderText` says.
inline value::CallError ReaderFailure(const value::CallInfo& info, std::string_view words,
                                      std::string message) {
  return value::CallError::Plain(ReaderText(info, words, std::move(message)));
}

}  // namespace ovpolicy::stdlib
