// Tokens of the legacy reader's JSON form: their types, positions and texts.
#pragma once

#include <cstdint>
#include <string>

// Thread-safety: plain values.
namespace ovpolicy::vyr1::json {

/// The type of a JSON token. The unnamed values only bound the ranges.
enum class Type : int {
  ILLEGAL = 0,
  EOF_ = 1,
  kIdentifierBegin = 2,
  kLiteralBegin = 3,
  NUMBER = 4,
  FLOAT = 5,
  BOOL = 6,
  STRING = 7,
  NULL_ = 8,
  kLiteralEnd = 9,
  kIdentifierEnd = 10,
  kOperatorBegin = 11,
  LBRACK = 12,
  LBRACE = 13,
  COMMA = 14,
  PERIOD = 15,
  COLON = 16,
  RBRACK = 17,
  RBRACE = 18,
  kOperatorEnd = 19,
};

/// Returns the name of `t` ("NUMBER", "RBRACE", ...), or "token(N)" for a value without one.
std::string TypeString(Type t);
/// Reports whether `t` lies in the identifier range (3 to 9).
bool IsIdentifier(Type t);
/// Reports whether `t` is a literal type (4 to 8).
bool IsLiteral(Type t);
/// Reports whether `t` is an operator (12 to 18).
bool IsOperator(Type t);

/// A position in a JSON text; line 0 means none.
struct Pos {
  std::string Filename;
  std::int64_t Offset = 0;  // bytes from 0
  int Line = 0;             // from 1
  int Column = 0;           // from 1, in characters

  /// Reports whether the position names a place (its line is above 0).
  bool IsValid() const { return Line > 0; }
  /// Returns "L:C" (after "NAME:" when there is a file name), or "-" for none.
  std::string String() const;
  /// Reports whether this position comes before `u` by offset or by line.
  bool Before(const Pos& u) const { return u.Offset > Offset || u.Line > Line; }
  /// Reports whether this position comes after `u` by offset or by line.
  bool After(const Pos& u) const { return u.Offset < Offset || u.Line < Line; }
};

/// One JSON token: its type, the position of its first character and its exact source text.
struct Token {
  json::Type Type = json::Type::ILLEGAL;
  json::Pos Pos;
  std::string Text;

  /// Returns "POS TYPE TEXT".
  std::string String() const;
};

}  // namespace ovpolicy::vyr1::json
