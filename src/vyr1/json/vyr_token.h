// Conversion of JSON literal tokens into the native tokens that the syntax tree holds.
#pragma once

#include "vyr1/json/token.h"
#include "vyr1/token/token.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::vyr1::json {

/// Returns the native token for a JSON literal token, without a position: NUMBER, FLOAT and
/// BOOL keep their type and text, STRING keeps its text and is marked as JSON, NULL becomes an
/// empty STRING. Other types are never converted; they give an ILLEGAL token.
token::Token VYRToken(const Token& tok);
/// `VYRToken` that takes over the text of `tok`.
token::Token VYRToken(Token&& tok);

}  // namespace ovpolicy::vyr1::json
