// The sensitivity mark of the policy language and the test for it.
#pragma once

#include <string_view>

#include "value/marks.h"
#include "value/typed_value.h"

// Thread-safety: constants and stateless functions; safe from any thread.
namespace ovpolicy::policy::lang {

/// The text "(sensitive value)" shown wherever a sensitive value would be.
inline constexpr std::string_view kSensitiveValueText = "(sensitive value)";

/// The sensitivity mark ("lang.Sensitive"): one value shared by the whole program.
const value::Mark& Sensitive();

/// Reports whether `v`, or any element or attribute nested in it, carries the policy-language
/// mark whose text is `markText`. Null and unknown values are tested but not entered.
bool Contains(const value::TypedValue& v, std::string_view markText);

}  // namespace ovpolicy::policy::lang
