// Fuzz target: the legacy reader's entry (either syntax, picked by the first character), and
// both syntaxes' parsers on the same bytes whatever the first character is. The value of every
// token the native scanner gives is read (heredoc contents, unquoted strings, numbers), and the
// tree of the entry is decoded into a dynamic value, which reads every literal it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vyr1/decode.h"
#include "vyr1/dynamic.h"
#include "vyr1/json/parser.h"
#include "vyr1/parse.h"
#include "vyr1/parser/parser.h"
#include "vyr1/scanner/scanner.h"

namespace {

using namespace ovpolicy;

// Reads the value of each token the native scanner cuts `src` into.
void ReadTokenValues(std::string_view src) {
  vyr1::scanner::Scanner s(src);
  s.Error = [](const vyr1::token::Pos&, const std::string&) {};
  // Every token but the end consumes at least one byte.
  for (std::size_t i = 0; i <= src.size(); ++i) {
    const vyr1::token::Token t = s.Scan();
    if (t.Type == vyr1::token::Type::Eof) return;
    (void)t.Value();
  }
  __builtin_trap();  // the scanner did not reach the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  if (auto tree = vyr1::parse(src); tree.ok()) {
    vyr1::Dynamic out;
    (void)vyr1::DecodeObject(&out, tree.value());
  }
  (void)vyr1::parser::Parse(src);
  (void)vyr1::json::Parse(src);
  ReadTokenValues(src);
  return 0;
}
