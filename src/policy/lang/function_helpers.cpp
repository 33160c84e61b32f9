/*
 * Swaps library text for a fixed message once any argument is marked, since such text may quote
 * the argument.
 */
#include "policy/lang/function_helpers.h"

#include <utility>

namespace ovpolicy::policy::lang {

std::string LibraryText(const value::CallInfo& info, std::string_view text) {
  return std::string(info.AnyArgMarked() ? kSensitiveFailure : text);
}

}  // namespace ovpolicy::policy::lang
