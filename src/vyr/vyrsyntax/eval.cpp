#include "vyr/vyrsyntax/eval.h"

#include "vyr/vyrsyntax/eval_build_support.h"

#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

using EvalFn = vyr::ValueResult (*)(const Expression&, const vyr::EvalContext*);

template <class Node, vyr::ValueResult (*Fn)(const Node&, const vyr::EvalContext*)>
vyr::ValueResult Call(const Expression& e, const vyr::EvalContext* ctx) {
  return Fn(static_cast<const Node&>(e), ctx);
}

template <class Node, vyr::ValueResult (*Fn)(const Node&, const vyr::EvalContext*)>
std::pair<const std::type_index, EvalFn> Entry() {
  return {std::type_index(typeid(Node)), &Call<Node, Fn>};
}

const std::unordered_map<std::type_index, EvalFn>& Table() {
  static const std::unordered_map<std::type_index, EvalFn> table = {
      Entry<LiteralValueExpr, EvalLiteralValue>(),
      Entry<ScopeTraversalExpr, EvalScopeTraversal>(),
      Entry<RelativeTraversalExpr, EvalRelativeTraversal>(),
      Entry<ParenthesesExpr, EvalParentheses>(),
      Entry<IndexExpr, EvalIndex>(),
      Entry<AnonSymbolExpr, EvalAnonSymbol>(),
      Entry<SplatExpr, EvalSplat>(),
      Entry<ExprSyntaxError, EvalExprSyntaxError>(),
      Entry<BinaryOpExpr, EvalBinaryOp>(),
      Entry<UnaryOpExpr, EvalUnaryOp>(),
      Entry<ConditionalExpr, EvalConditional>(),
      Entry<TupleConsExpr, EvalTupleCons>(),
      Entry<ObjectConsKeyExpr, EvalObjectConsKey>(),
      Entry<ObjectConsExpr, EvalObjectCons>(),
      Entry<ForExpr, EvalFor>(),
      Entry<TemplateExpr, EvalTemplate>(),
      Entry<TemplateWrapExpr, EvalTemplateWrap>(),
      Entry<TemplateJoinExpr, EvalTemplateJoin>(),
      Entry<FunctionCallExpr, EvalFunctionCall>(),
  };
  return table;
}

}  // namespace

vyr::ValueResult Evaluate(const Expression& expr, const vyr::EvalContext* ctx) {
  // A tree parsed on a large stack may be evaluated on a small one: stop with an error before
  // the stack runs out.
  if (EvalStackExhausted()) return EvalNestingTooDeep(expr, ctx);
  const auto& table = Table();
  auto it = table.find(std::type_index(typeid(expr)));
  if (it == table.end()) {
    // Every node class of this package is final and listed above; a foreign subclass has no
    // evaluation here.
    vyr::ValueResult r{value::DynamicVal(), {}};
    auto d = vyr::MakeDiagnostic(vyr::DiagError, "Unsupported expression",
                                 "This kind of expression cannot be evaluated.", expr.Range());
    r.Diags.Append(d);
    return r;
  }
  return it->second(expr, ctx);
}

vyr::ValueResult Expression::Value(const vyr::EvalContext* ctx) const {
  return Evaluate(*this, ctx);
}

}  // namespace ovpolicy::vyr::vyrsyntax
