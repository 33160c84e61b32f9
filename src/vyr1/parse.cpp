/*
 * Chooses the parser from the first character past white space, then hands it the whole text,
 * leading space included.
 */
#include "vyr1/parse.h"

#include "unicode/charclass.h"
#include "unicode/utf8.h"
#include "vyr1/json/parser.h"
#include "vyr1/parser/parser.h"

namespace ovpolicy::vyr1 {

Mode LexMode(std::string_view src) {
  for (std::size_t i = 0; i < src.size();) {
    const unicode::Decoded d = unicode::DecodeAt(src, i);
    if (d.Codepoint < 0) return Mode::Native;  // read as U+FFFD, which is no space
    const auto c = static_cast<char32_t>(d.Codepoint);
    // The first other character settles the choice, so "[{}]" goes to the native parser.
    if (!unicode::IsWhiteSpace(c)) return c == '{' ? Mode::JSON : Mode::Native;
    i += d.Length;
  }
  return Mode::Native;
}

errors::Result<ast::FilePtr> parse(std::string_view src) {
  if (LexMode(src) == Mode::JSON) return json::Parse(src);
  auto file = parser::Parse(src);
  // The native parser's error is converted to the error type that both syntaxes share.
  if (!file.ok()) return file.error().AsError();
  return file.value();
}

}  // namespace ovpolicy::vyr1
