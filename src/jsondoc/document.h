// JSON documents read whole into a tree on the project's JSON scanner. Each value keeps its byte
// span, so a part of a document can be handed on as its own text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"

// Thread-safety: a parsed Value is immutable and may be shared between threads.
namespace ovpolicy::jsondoc {

/// The JSON types.
enum class Type { Null, Bool, Number, String, Array, Object };

/// The name of a type as messages print it: "null", "a boolean", "a number", "a string",
/// "an array", "an object".
std::string_view TypeName(Type type);

struct Member;

/// One value of a document.
struct Value {
  jsondoc::Type Type = jsondoc::Type::Null;
  std::size_t Begin = 0;  // its bytes [begin, end) in the document
  std::size_t End = 0;
  std::string Text;             // a string's decoded content, a number's text, "true" or "false"
  std::vector<Value> Items;     // an array's elements
  std::vector<Member> Members;  // an object's members, in document order

  /// The value's own bytes in `doc`, the document it was parsed from.
  std::string_view Raw(std::string_view doc) const { return doc.substr(Begin, End - Begin); }
};

/// One member of an object.
struct Member {
  std::string Key;
  jsondoc::Value Value;
};

/// The deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxDepth = 256;

/// Parses `doc`, one JSON value with white space around it. Errors: the scanner's ("unexpected
/// end of JSON input", `invalid character %q at offset %d`), `invalid character %q after
/// top-level value at offset %d`, and "JSON nesting is deeper than 256 levels".
errors::Result<Value> Parse(std::string_view doc);

/// `Parse`, but a value at a level deeper than `keepDepth` (the document is level 1, its items
/// and members level 2) is checked and kept only as its type and span: no text, items or
/// members. A reader that takes such values as raw text (`Raw`) holds no tree of copies.
errors::Result<Value> ParseShallow(std::string_view doc, int keepDepth);

}  // namespace ovpolicy::jsondoc
