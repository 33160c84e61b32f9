// A reader of comma-separated text: quoted fields with doubled quotes, commas and line
// breaks; records end with LF or CRLF; every record has as many fields as the first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Thread-safety: stateless functions and plain values; safe from any thread.
namespace ovpolicy::stdlib::csv {

/// Why a text is not CSV, and on which line (from 1).
struct ReadError {
  std::size_t Line;
  std::string Message;
};

/// The records of a text, each a list of fields; lines holding nothing are skipped.
using Records = std::vector<std::vector<std::string>>;

/// Reads all records of `text`, or the first error.
std::variant<Records, ReadError> ReadAll(std::string_view text);

}  // namespace ovpolicy::stdlib::csv
