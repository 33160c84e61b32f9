/*
 * Turns token types, positions and whole tokens into the text that messages show, and classifies
 * types by comparing their numeric values.
 */
#include "vyr1/json/token.h"

#include <array>
#include <string_view>

namespace ovpolicy::vyr1::json {

namespace {

// Indexed by the value of Type, so the order must match the enum. Range bounds have empty names
// and print like "token(2)"; kOperatorEnd, 19, lies past the table and prints the same way.
constexpr std::array<std::string_view, 19> kNames = {
    "ILLEGAL", "EOF", "",       "",       "NUMBER", "FLOAT",  "BOOL",  "STRING", "NULL",  "",
    "",        "",    "LBRACK", "LBRACE", "COMMA",  "PERIOD", "COLON", "RBRACK", "RBRACE"};

}  // namespace

std::string TypeString(Type t) {
  const int v = static_cast<int>(t);
  if (v >= 0 && v < static_cast<int>(kNames.size()) && !kNames[v].empty()) {
    return std::string(kNames[v]);
  }
  return "token(" + std::to_string(v) + ")";
}

bool IsIdentifier(Type t) { return t > Type::kIdentifierBegin && t < Type::kIdentifierEnd; }
bool IsLiteral(Type t) { return t > Type::kLiteralBegin && t < Type::kLiteralEnd; }
bool IsOperator(Type t) { return t > Type::kOperatorBegin && t < Type::kOperatorEnd; }

std::string Pos::String() const {
  std::string s = Filename;
  if (IsValid()) {
    if (!s.empty()) s += ':';
    s += std::to_string(Line) + ":" + std::to_string(Column);
  }
  return s.empty() ? "-" : s;
}

std::string Token::String() const { return Pos.String() + " " + TypeString(Type) + " " + Text; }

}  // namespace ovpolicy::vyr1::json
