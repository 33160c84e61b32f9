// The text of a scalar tagged as a timestamp, rewritten as an RFC 3339 timestamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::yaml {

/// `text` in YAML's timestamp forms ("2001-12-14", "2001-12-14t21:59:43.10-05:00",
/// "2001-12-14 21:59:43.10 -5") as RFC 3339: "T" between date and time, the fraction without
/// trailing zeros, "Z" for a zero or missing offset, else "+hh:mm"; none for any other text or
/// a field out of range.
std::optional<std::string> TimestampToRfc3339(std::string_view text);

}  // namespace ovpolicy::stdlib::yaml
