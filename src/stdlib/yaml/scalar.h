// The values of YAML scalars: plain scalars resolved by their text, and scalars with one of the
// standard tags.
#pragma once

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::yaml {

/// The prefix of the standard tags in their full form.
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

/// The short form of a full tag: "!!int" for the standard integer tag, others as given.
std::string ShortTag(std::string_view tag);

/// The value of a plain scalar without a tag: null, bool, number or string by its text.
value::Expected<value::TypedValue> ResolvePlain(std::string_view text);

/// The value of a scalar with the full tag `tag`; "unsupported tag %q" for a tag outside the
/// standard scalar tags, "cannot parse %q as %s" for a text that does not fit its tag.
value::Expected<value::TypedValue> ResolveTagged(std::string_view text, std::string_view tag);

}  // namespace ovpolicy::stdlib::yaml
