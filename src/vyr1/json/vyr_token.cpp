#include "vyr1/json/vyr_token.h"

namespace ovpolicy::vyr1::json {

token::Token VYRToken(const Token& tok) {
  token::Token out;
  switch (tok.type) {
    case Type::NUMBER:
      out.Type = token::Type::Number;
      out.Text = tok.text;
      break;
    case Type::FLOAT:
      out.Type = token::Type::Float;
      out.Text = tok.text;
      break;
    case Type::BOOL:
      out.Type = token::Type::Bool;
      out.Text = tok.text;
      break;
    case Type::STRING:
      out.Type = token::Type::String;
      out.Text = tok.text;
      out.JSON = true;
      break;
    case Type::NULL_:
      out.Type = token::Type::String;
      break;
    default:
      out.Type = token::Type::Illegal;
      out.Text = tok.text;
      break;
  }
  return out;
}

}  // namespace ovpolicy::vyr1::json
