#include "vyr/vyrsyntax/eval.h"

#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/eval_build_support.h"

#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

using EvalFn = vyr::ValueResult (*)(const Expression&, const vyr::EvalContext*);

template <class Node, vyr::ValueResult (*Fn)(const Node&, const vyr::EvalContext*)>
vyr::ValueResult Call(const Expression& e, const vyr::EvalContext* ctx) {
  return Fn(static_cast<const Node&>(e), ctx);
}

struct Entry {
  const std::type_info* type;
  EvalFn fn;
};

template <class Node, vyr::ValueResult (*Fn)(const Node&, const vyr::EvalContext*)>
Entry Make() {
  return {&typeid(Node), &Call<Node, Fn>};
}

// Every node kind with its evaluation, the most common kinds first.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      Make<ScopeTraversalExpr, EvalScopeTraversal>(),
      Make<LiteralValueExpr, EvalLiteralValue>(),
      Make<TemplateExpr, EvalTemplate>(),
      Make<TemplateWrapExpr, EvalTemplateWrap>(),
      Make<RelativeTraversalExpr, EvalRelativeTraversal>(),
      Make<FunctionCallExpr, EvalFunctionCall>(),
      Make<BinaryOpExpr, EvalBinaryOp>(),
      Make<ObjectConsKeyExpr, EvalObjectConsKey>(),
      Make<ObjectConsExpr, EvalObjectCons>(),
      Make<TupleConsExpr, EvalTupleCons>(),
      Make<AnonSymbolExpr, EvalAnonSymbol>(),
      Make<SplatExpr, EvalSplat>(),
      Make<ConditionalExpr, EvalConditional>(),
      Make<IndexExpr, EvalIndex>(),
      Make<UnaryOpExpr, EvalUnaryOp>(),
      Make<ParenthesesExpr, EvalParentheses>(),
      Make<ForExpr, EvalFor>(),
      Make<TemplateJoinExpr, EvalTemplateJoin>(),
      Make<ExprSyntaxError, EvalExprSyntaxError>(),
  };
  return entries;
}

// The same table by type identity, for type information objects that are equal without being
// the same object.
const std::unordered_map<std::type_index, EvalFn>& ByTypeIndex() {
  static const std::unordered_map<std::type_index, EvalFn> table = [] {
    std::unordered_map<std::type_index, EvalFn> t;
    for (const Entry& e : Entries()) t.emplace(std::type_index(*e.type), e.fn);
    return t;
  }();
  return table;
}

EvalFn Find(const Expression& expr) {
  const std::type_info* type = &typeid(expr);
  // Within one program each class has one type information object: compare addresses first.
  for (const Entry& e : Entries()) {
    if (e.type == type) return e.fn;
  }
  const auto& table = ByTypeIndex();
  auto it = table.find(std::type_index(*type));
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

vyr::ValueResult Evaluate(const Expression& expr, const vyr::EvalContext* ctx) {
  // A tree parsed on a large stack may be evaluated on a small one: stop with an error before
  // the stack runs out.
  if (vyr::StackNearlyExhausted()) return EvalNestingTooDeep(expr, ctx);
  EvalFn fn = Find(expr);
  if (fn == nullptr) {
    // Every node class of this package is final and listed above; a foreign subclass has no
    // evaluation here.
    vyr::ValueResult r{value::DynamicVal(), {}};
    auto d = vyr::MakeDiagnostic(vyr::DiagError, "Unsupported expression",
                                 "This kind of expression cannot be evaluated.", expr.Range());
    r.Diags.Append(d);
    return r;
  }
  return fn(expr, ctx);
}

vyr::ValueResult Expression::Value(const vyr::EvalContext* ctx) const {
  return Evaluate(*this, ctx);
}

}  // namespace ovpolicy::vyr::vyrsyntax
