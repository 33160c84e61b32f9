// Token kinds of the legacy reader, shared by its native syntax and its JSON form.
#pragma once

#include <string>

// Thread-safety: constants and stateless functions.
namespace ovpolicy::vyr1::token {

/// The kind of a token. The unnamed values only mark where the identifier, literal and
/// operator ranges begin and end; no token has them. Any int converts to a Type.
enum class Type : int {
  Illegal = 0,
  Eof = 1,
  Comment = 2,
  identifierBeg = 3,
  Ident = 4,
  literalBeg = 5,
  Number = 6,
  Float = 7,
  Bool = 8,
  String = 9,
  Heredoc = 10,
  literalEnd = 11,
  identifierEnd = 12,
  operatorBeg = 13,
  Lbrack = 14,
  Lbrace = 15,
  Comma = 16,
  Period = 17,
  Rbrack = 18,
  Rbrace = 19,
  Assign = 20,
  Add = 21,
  Sub = 22,
};

/// Returns the kind's name ("ILLEGAL", "EOF", "IDENT", ...), or "token(N)" for a value
/// without one (a range marker, a negative value or one past the last kind).
std::string String(Type type);

/// Reports whether the kind lies in the identifier range (4 to 11, literals included).
bool IsIdentifier(Type type);

/// Reports whether the kind is a literal: NUMBER, FLOAT, BOOL, STRING or HEREDOC.
bool IsLiteral(Type type);

/// Reports whether the kind is an operator, "[" to "-".
bool IsOperator(Type type);

}  // namespace ovpolicy::vyr1::token
