#include "vyr/vyrsyntax/parse.h"

#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {

ConfigResult ParseConfig(std::string_view src, std::string_view filename, vyr::Pos start) {
  // The parser reads the tokens as they are scanned, so the whole list never exists at once;
  // the lexical diagnostics still come first.
  TokenStream stream(src, filename, start, ScanMode::Normal);
  Peeker peeker(stream, false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics parseDiags;
  std::shared_ptr<Body> body = tree.ParseBody(TokenEOF, parseDiags);
  peeker.AssertEmptyIncludeNewlinesStack();
  vyr::Diagnostics diags = stream.Diagnostics();
  diags.Extend(parseDiags);

  ConfigResult result;
  result.File = std::make_shared<vyr::File>();
  result.File->Body = body;
  result.File->Bytes = std::string(src);
  result.File->Nav = std::make_shared<Navigation>(body);
  result.NativeBody = body;
  result.Diags = std::move(diags);
  return result;
}

ExpressionResult ParseExpression(std::string_view src, std::string_view filename, vyr::Pos start) {
  LexResult lexed = LexExpression(src, filename, start);
  Peeker peeker(std::move(lexed.Tokens), false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics diags = std::move(lexed.Diags);
  peeker.PushIncludeNewlines(false);
  ExprResult expr = tree.ParseExpression();
  diags.Extend(expr.Diags);
  Token next = parser.Peek();
  if (next.Type != TokenEOF && !parser.recovery) {
    diags.Append(ErrorDiag("Extra characters after expression",
                           "An expression was successfully parsed, but extra characters were found "
                           "after it.",
                           next.Range));
  }
  peeker.PopIncludeNewlines();
  peeker.AssertEmptyIncludeNewlinesStack();
  return {expr.Expr, std::move(diags)};
}

ExpressionResult ParseTemplate(std::string_view src, std::string_view filename, vyr::Pos start) {
  LexResult lexed = LexTemplate(src, filename, start);
  Peeker peeker(std::move(lexed.Tokens), false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics diags = std::move(lexed.Diags);
  ExprResult expr = tree.parseTemplate(TokenEOF, false);
  diags.Extend(expr.Diags);
  peeker.AssertEmptyIncludeNewlinesStack();
  return {expr.Expr, std::move(diags)};
}

TraversalResult ParseTraversalAbs(std::string_view src, std::string_view filename, vyr::Pos start) {
  LexResult lexed = LexExpression(src, filename, start);
  Peeker peeker(std::move(lexed.Tokens), false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics diags = std::move(lexed.Diags);
  peeker.PushIncludeNewlines(false);
  vyr::Diagnostics travDiags;
  std::optional<vyr::Traversal> t = tree.parseTraversal(false, travDiags);
  diags.Extend(travDiags);
  peeker.PopIncludeNewlines();
  peeker.AssertEmptyIncludeNewlinesStack();
  return {std::move(t), std::move(diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
