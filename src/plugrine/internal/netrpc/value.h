// The values a call carries, and their MessagePack encoding (the subset calls use).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// A call's argument or reply: nil, bool, unsigned integer, text, list or record.
struct Value {
  using List = std::vector<Value>;
  using Record = std::map<std::string, Value>;
  std::variant<std::monostate, bool, std::uint64_t, std::string, List, Record> V;

  /// Returns the empty record.
  static Value EmptyRecord() { return Value{Record{}}; }
  friend bool operator==(const Value&, const Value&) = default;
};

/// Appends the MessagePack encoding of `value` to `out`.
void Encode(const Value& value, std::string& out);

/// Decodes one value that fills all of `bytes`; lists and records nest at most 32 deep.
errors::Result<Value> Decode(std::string_view bytes);

}  // namespace ovpolicy::plugrine::internal::netrpc
