/*
 * Maps JSON literal tokens to native ones in a single switch, which the copying overload reaches
 * through a temporary copy.
 */
#include "vyr1/json/vyr_token.h"

#include <utility>

namespace ovpolicy::vyr1::json {

token::Token VYRToken(const Token& tok) {
  Token copy = tok;
  // Without std::move the named copy would select this same overload and recurse without end.
  return VYRToken(std::move(copy));
}

token::Token VYRToken(Token&& tok) {
  token::Token out;
  switch (tok.Type) {
    case Type::NUMBER:
      out.Type = token::Type::Number;
      out.Text = std::move(tok.Text);
      break;
    case Type::FLOAT:
      out.Type = token::Type::Float;
      out.Text = std::move(tok.Text);
      break;
    case Type::BOOL:
      out.Type = token::Type::Bool;
      out.Text = std::move(tok.Text);
      break;
    case Type::STRING:
      out.Type = token::Type::String;
      out.Text = std::move(tok.Text);
      out.JSON = true;
      break;
    // Text and JSON mark stay unset, which keeps null apart from a quoted "", whose text holds its
    // two quotes.
    case Type::NULL_: out.Type = token::Type::String; break;
    default:
      out.Type = token::Type::Illegal;
      out.Text = std::move(tok.Text);
      break;
  }
  return out;
}

}  // namespace ovpolicy::vyr1::json
