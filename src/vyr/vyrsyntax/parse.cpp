#include "vyr/vyrsyntax/parse.h"

#include <type_traits>

#include "arena/huge_pages.h"

#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// ParseConfig with the file's bytes made by `bytes()`, called once the tree is built.
template <class MakeBytes>
ConfigResult ParseConfigWith(std::string_view src, std::string_view filename, vyr::Pos start,
                             MakeBytes bytes) {
  // The parser reads the tokens as they are scanned, so the whole list never exists at once;
  // the lexical diagnostics still come first.
  TokenStream stream(src, filename, start, ScanMode::Normal);
  Peeker peeker(stream, false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics parseDiags;
  std::shared_ptr<Body> body = tree.Share(tree.ParseBody(TokenEOF, parseDiags));
  peeker.AssertEmptyIncludeNewlinesStack();
  vyr::Diagnostics diags = stream.Diagnostics();
  diags.Extend(parseDiags);

  ConfigResult result;
  auto file = std::make_shared<vyr::File>();
  file->Body = body;
  file->Bytes = bytes();
  file->Nav = std::make_shared<Navigation>(body);
  result.File = std::move(file);
  result.NativeBody = body;
  result.Diags = std::move(diags);
  return result;
}

}  // namespace

ConfigResult ParseConfig(std::string_view src, std::string_view filename, vyr::Pos start) {
  return ParseConfigWith(src, filename, start, [src] { return arena::CopyText(src); });
}

ConfigResult ParseConfigOwned(std::string src, std::string_view filename, vyr::Pos start) {
  // The tree keeps no view of the text it was parsed from, so the text may move into the file.
  const std::string_view view = src;
  return ParseConfigWith(view, filename, start, [&src] { return std::move(src); });
}

namespace {

// Scans `src` in `mode` into a list of tokens and runs `parse(tree, parser)` on a parser over
// them, with the lexical diagnostics first. In normal mode the parse starts with newlines
// ignored, as inside brackets; a template handles its own newlines.
template <class ParseFn>
auto ParseTokens(std::string_view src, std::string_view filename, vyr::Pos start, ScanMode mode,
                 vyr::Diagnostics& diags, ParseFn parse) {
  LexResult lexed = mode == ScanMode::Template ? LexTemplate(src, filename, start)
                                               : LexExpression(src, filename, start);
  Peeker peeker(std::move(lexed.Tokens), lexed.Source, false);
  Parser parser(peeker);
  TreeParser tree(parser);
  diags = std::move(lexed.Diags);
  const bool ignoreNewlines = mode != ScanMode::Template;
  if (ignoreNewlines) peeker.PushIncludeNewlines(false);
  auto result = parse(tree, parser);
  if (ignoreNewlines) peeker.PopIncludeNewlines();
  peeker.AssertEmptyIncludeNewlinesStack();
  if constexpr (std::is_same_v<decltype(result), ExprPtr>) {
    return tree.Share(result);  // the expression handed out holds its tree
  } else {
    return result;
  }
}

}  // namespace

ExpressionResult ParseExpression(std::string_view src, std::string_view filename, vyr::Pos start) {
  vyr::Diagnostics diags;
  ExprPtr expr = ParseTokens(
      src, filename, start, ScanMode::Normal, diags, [&](TreeParser& tree, Parser& parser) {
        ExprResult r = tree.ParseExpression();
        diags.Extend(r.Diags);
        Token next = parser.Peek();
        if (next.Type != TokenEOF && !parser.Recovery) {
          diags.Append(ErrorDiag("Extra characters after expression",
                                 "An expression was successfully parsed, but extra "
                                 "characters were found after it.",
                                 parser.RangeOf(next)));
        }
        return r.Expr;
      });
  return {std::move(expr), std::move(diags)};
}

ExpressionResult ParseTemplate(std::string_view src, std::string_view filename, vyr::Pos start) {
  vyr::Diagnostics diags;
  ExprPtr expr =
      ParseTokens(src, filename, start, ScanMode::Template, diags, [&](TreeParser& tree, Parser&) {
        ExprResult r = tree.ParseTemplate(TokenEOF, false);
        diags.Extend(r.Diags);
        return r.Expr;
      });
  return {std::move(expr), std::move(diags)};
}

TraversalResult ParseTraversalAbs(std::string_view src, std::string_view filename, vyr::Pos start) {
  vyr::Diagnostics diags;
  std::optional<vyr::Traversal> t =
      ParseTokens(src, filename, start, ScanMode::Normal, diags,
                  [&](TreeParser& tree, Parser&) { return tree.ParseTraversal(false, diags); });
  return {std::move(t), std::move(diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
