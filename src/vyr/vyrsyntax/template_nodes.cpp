/*
 * Recognizes templates of exactly one literal part; two adjacent literals already answer false.
 */
#include "vyr/vyrsyntax/template_nodes.h"

#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

bool TemplateExpr::IsStringLiteral() const {
  return Parts.size() == 1 && Parts.front()->Kind() == ExprKind::LiteralValue;
}

}  // namespace ovpolicy::vyr::vyrsyntax
