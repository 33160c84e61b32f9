// Evaluation of `for` expressions, in tuple and object form.
//
// Nested `for` expressions recurse through `Eval`; the work between two recursive calls lives
// in functions of its own that are kept out of line, so each level of nesting costs little
// stack.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_build_support.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr const char* kInvalidCondition = "Invalid 'for' condition";
constexpr const char* kNullConditionDetail = "The value of the 'if' clause must not be null.";
constexpr const char* kInvalidKey = "Invalid object key";

// One evaluation of a `for` expression: the diagnostics so far, the marks lifted onto the
// result, whether the result is still known, and the values collected.
class ForEvaluation {
 public:
  ForEvaluation(const ForExpr& expr, const vyr::EvalContext* ctx)
      : expr_(expr), ctx_(ctx), objectForm_(expr.KeyExpr != nullptr) {}

  vyr::ValueResult Run();

 private:
  // Evaluates `e` in `ctx` and appends its diagnostics.
  [[gnu::noinline]] value::TypedValue Eval(const Expression& e, const vyr::EvalContext* ctx) {
    vyr::ValueResult r = Evaluate(e, ctx);
    diags_.Extend(r.Diags);
    return std::move(r.Value);
  }
  // Adds an error about `sub` evaluated in `ctx`, with the `for` expression as its context.
  [[gnu::noinline]] void Error(std::string summary, std::string detail, const Expression& sub,
                               const vyr::EvalContext* ctx) {
    diags_.Append(
        EvalError(std::move(summary), std::move(detail), sub.Range(), expr_.SrcRange(), sub, ctx));
  }
  // Clears the known flag, adding the error only while the result was still known.
  [[gnu::noinline]] void Unknowable(std::string summary, std::string detail, const Expression& sub,
                                    const vyr::EvalContext* ctx) {
    if (known_) Error(std::move(summary), std::move(detail), sub, ctx);
    known_ = false;
  }
  // The unknown of the dynamic type with `marks`, and the diagnostics so far.
  vyr::ValueResult Unknown(const value::MarkSet& marks = {}) {
    return {value::DynamicVal().WithMarks(marks), std::move(diags_)};
  }

  // Checks the collection; false (with its diagnostic, if any) when iteration cannot start.
  [[gnu::noinline]] bool CheckCollection(const value::TypedValue& coll);
  // The first check of the `if` clause, with unknown names; false when evaluation must stop.
  [[gnu::noinline]] bool FirstConditionCheck();
  [[gnu::noinline]] bool CheckFirstCondition(const value::TypedValue& result, bool hadErrors);
  // Iterates over the unmarked, known collection.
  [[gnu::noinline]] void Iterate(const value::TypedValue& content);
  [[gnu::noinline]] void Element(const value::Element& elem);
  // The `if` clause for one element; true when the element is to be included.
  bool Condition(const vyr::EvalContext* elemCtx) {
    value::TypedValue result = Eval(*expr_.CondExpr, elemCtx);
    return CheckCondition(result, elemCtx);
  }
  [[gnu::noinline]] bool CheckCondition(const value::TypedValue& result,
                                        const vyr::EvalContext* elemCtx);
  // The object form's key and value for one element.
  [[gnu::noinline]] void ObjectElement(const vyr::EvalContext* elemCtx);
  // The attribute name of a key result, or none when the element contributes nothing.
  [[gnu::noinline]] std::optional<std::string> CheckKey(const value::TypedValue& result,
                                                        const vyr::EvalContext* elemCtx);
  [[gnu::noinline]] void Store(std::string name, value::TypedValue val,
                               const vyr::EvalContext* elemCtx);
  // The scope the elements are bound in, made on first use.
  ElementScope& Scope() {
    if (!scope_) scope_.emplace(ctx_, expr_.KeyVar, expr_.ValVar);
    return *scope_;
  }
  // The result once iteration is over.
  [[gnu::noinline]] vyr::ValueResult Finish();

  const ForExpr& expr_;
  const vyr::EvalContext* ctx_;
  const bool objectForm_;
  std::optional<ElementScope> scope_;
  vyr::Diagnostics diags_;
  value::MarkSet collMarks_;   // the collection's own marks
  value::MarkSet firstMarks_;  // the marks of the first condition check
  value::MarkSet marks_;       // what the result carries
  bool known_ = true;
  std::vector<value::TypedValue> values_;                         // tuple form
  std::map<std::string, value::TypedValue> attrs_;                // object form
  std::map<std::string, std::vector<value::TypedValue>> groups_;  // object form, grouping
};

bool ForEvaluation::CheckCollection(const value::TypedValue& coll) {
  if (coll.IsNull()) {
    Error("Iteration over null value",
          "A null value cannot be used as the collection in a 'for' expression.", *expr_.CollExpr,
          ctx_);
    return false;
  }
  if (coll.Type().IsDynamic()) return false;
  collMarks_ = coll.Marks();
  if (!coll.Type().CanIterate()) {
    Error("Iteration over non-iterable value",
          "A value of type " + coll.Type().FriendlyName() +
              " cannot be used as the collection in a 'for' expression.",
          *expr_.CollExpr, ctx_);
    return false;
  }
  return true;
}

bool ForEvaluation::FirstConditionCheck() {
  const vyr::EvalContext* probe = Scope().Bind(value::DynamicVal(), value::DynamicVal());
  vyr::ValueResult cr = Evaluate(*expr_.CondExpr, probe);
  diags_.Extend(cr.Diags);
  return CheckFirstCondition(cr.Value, cr.Diags.HasErrors());
}

bool ForEvaluation::CheckFirstCondition(const value::TypedValue& result, bool hadErrors) {
  if (result.IsNull()) {
    Error("Condition is null", kNullConditionDetail, *expr_.CondExpr, ctx_);
    return false;
  }
  auto [cond, marks] = result.Unmark();
  firstMarks_ = std::move(marks);
  if (auto b = value::Convert(cond, value::ValueType::Bool()); !b) {
    Error(kInvalidCondition, "The 'if' clause value is invalid: " + b.error().Text() + ".",
          *expr_.CondExpr, ctx_);
    return false;
  }
  return !hadErrors;
}

bool ForEvaluation::CheckCondition(const value::TypedValue& result,
                                   const vyr::EvalContext* elemCtx) {
  // A known, unmarked bool, the common case, decides as it is.
  if (result.Kind() == value::TypeKind::Bool && result.IsKnown() && !result.IsNull() &&
      !result.IsMarked()) {
    return result.True();
  }
  if (result.IsNull()) {
    Unknowable(kInvalidCondition, kNullConditionDetail, *expr_.CondExpr, elemCtx);
    return false;
  }
  auto [cond, condMarks] = result.Unmark();
  marks_ = marks_.Union(condMarks);
  // The tuple form tests for an unknown before converting, the object form after.
  if (!objectForm_ && !cond.IsKnown()) {
    known_ = false;
    return false;
  }
  auto b = value::Convert(cond, value::ValueType::Bool());
  if (!b) {
    Unknowable(kInvalidCondition, "The 'if' clause value is invalid: " + b.error().Text() + ".",
               *expr_.CondExpr, elemCtx);
    return false;
  }
  if (!b->IsKnown()) {
    known_ = false;
    return false;
  }
  return b->Unmark().first.True();
}

std::optional<std::string> ForEvaluation::CheckKey(const value::TypedValue& result,
                                                   const vyr::EvalContext* elemCtx) {
  if (result.IsNull()) {
    Unknowable(kInvalidKey, "Key expression in 'for' expression must not produce a null value.",
               *expr_.KeyExpr, elemCtx);
    return std::nullopt;
  }
  auto [key, keyMarks] = result.Unmark();
  marks_ = marks_.Union(keyMarks);
  if (!key.IsKnown()) {
    known_ = false;
    return std::nullopt;
  }
  auto converted = value::Convert(key, value::ValueType::String());
  if (!converted) {
    Unknowable(kInvalidKey,
               "The key expression produced an invalid result: " + converted.error().Text() + ".",
               *expr_.KeyExpr, elemCtx);
    return std::nullopt;
  }
  return std::string(converted->Unmark().first.AsString());
}

void ForEvaluation::Store(std::string name, value::TypedValue val,
                          const vyr::EvalContext* elemCtx) {
  if (expr_.Group) {
    groups_[std::move(name)].push_back(std::move(val));
    return;
  }
  auto [it, inserted] = attrs_.try_emplace(std::move(name), std::move(val));
  if (!inserted) {
    Error("Duplicate object key",
          "Two different items produced the key " + unicode::Quote(it->first) +
              " in this 'for' expression. If duplicates are expected, use the ellipsis (...) "
              "after the value expression to enable grouping by key.",
          *expr_.KeyExpr, elemCtx);
  }
}

void ForEvaluation::ObjectElement(const vyr::EvalContext* elemCtx) {
  std::optional<std::string> name = CheckKey(Eval(*expr_.KeyExpr, elemCtx), elemCtx);
  if (!name) return;
  Store(std::move(*name), Eval(*expr_.ValExpr, elemCtx), elemCtx);
}

void ForEvaluation::Element(const value::Element& elem) {
  const vyr::EvalContext* elemCtx = Scope().Bind(elem.Key, elem.Value);
  if (expr_.CondExpr && !Condition(elemCtx)) return;
  if (objectForm_) {
    ObjectElement(elemCtx);
  } else {
    values_.push_back(Eval(*expr_.ValExpr, elemCtx));
  }
}

void ForEvaluation::Iterate(const value::TypedValue& content) {
  marks_ = collMarks_;
  value::ElementRange elems = content.Elements();
  if (!objectForm_) values_.reserve(elems.size());
  for (const value::Element& elem : elems) Element(elem);
}

vyr::ValueResult ForEvaluation::Finish() {
  if (!known_) return Unknown(marks_);
  value::Expected<value::TypedValue> built = value::EmptyTupleVal();
  if (!objectForm_) {
    built = value::TupleVal(std::move(values_));
  } else if (!expr_.Group) {
    built = value::ObjectVal(
        {std::make_move_iterator(attrs_.begin()), std::make_move_iterator(attrs_.end())});
  } else {
    std::vector<std::pair<std::string, value::TypedValue>> grouped;
    grouped.reserve(groups_.size());
    for (auto& [name, vals] : groups_) {
      value::TypedValue tuple =
          BuiltOrDepthError(value::TupleVal(std::move(vals)), expr_, ctx_, diags_);
      if (!tuple.IsKnown()) return Unknown();
      grouped.emplace_back(name, std::move(tuple));
    }
    built = value::ObjectVal(std::move(grouped));
  }
  value::TypedValue result = BuiltOrDepthError(std::move(built), expr_, ctx_, diags_);
  if (!result.IsKnown()) return Unknown();
  return {value::MarkedWith(std::move(result), marks_), std::move(diags_)};
}

vyr::ValueResult ForEvaluation::Run() {
  value::TypedValue coll = Eval(*expr_.CollExpr, ctx_);
  if (!CheckCollection(coll)) return Unknown();
  coll = coll.Unmark().first;
  if (expr_.CondExpr && !FirstConditionCheck()) return Unknown();
  if (!coll.IsKnown()) return Unknown(collMarks_.Union(firstMarks_));
  Iterate(coll);
  return Finish();
}

}  // namespace

vyr::ValueResult EvalFor(const ForExpr& expr, const vyr::EvalContext* ctx) {
  return ForEvaluation(expr, ctx).Run();
}

}  // namespace ovpolicy::vyr::vyrsyntax
