/*
 * Maps token kinds to names and sorts them into ranges by comparing numeric values. The name table
 * must follow the enum's order, because String uses the value as its index.
 */
#include "vyr1/token/type.h"

#include <string_view>

namespace ovpolicy::vyr1::token {
namespace {

// Indexed by the kind's value; an empty name marks a range boundary.
constexpr std::string_view kNames[] = {
    "ILLEGAL", "EOF",    "COMMENT", "",       "IDENT",  "",    "NUMBER", "FLOAT",
    "BOOL",    "STRING", "HEREDOC", "",       "",       "",    "LBRACK", "LBRACE",
    "COMMA",   "PERIOD", "RBRACK",  "RBRACE", "ASSIGN", "ADD", "SUB",
};

int Value(Type type) { return static_cast<int>(type); }

}  // namespace

std::string String(Type type) {
  const int v = Value(type);
  // Any int may arrive, so the bounds are tested before the lookup.
  if (v >= 0 && v < static_cast<int>(std::size(kNames)) && !kNames[v].empty()) {
    return std::string(kNames[v]);
  }
  return "token(" + std::to_string(v) + ")";
}

bool IsIdentifier(Type type) {
  return Value(type) > Value(Type::identifierBeg) && Value(type) < Value(Type::identifierEnd);
}

bool IsLiteral(Type type) {
  return Value(type) > Value(Type::literalBeg) && Value(type) < Value(Type::literalEnd);
}

bool IsOperator(Type type) {
  // Operators have no end marker; Sub is the inclusive bound, so a kind placed after it falls
  // outside.
  return Value(type) > Value(Type::operatorBeg) && Value(type) <= Value(Type::Sub);
}

}  // namespace ovpolicy::vyr1::token
