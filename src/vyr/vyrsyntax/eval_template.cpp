// Evaluation of templates: concatenation, single interpolations and `for` directive joins.
//
// Templates nest through directives and interpolations; the work done between two recursive
// evaluations is kept in out-of-line functions so that each level costs little stack.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "errors/fatal.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"
#include "vyr/vyrsyntax/in_place_value.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The longest known text an unknown template result keeps as its string prefix.
constexpr std::size_t kMaxTemplatePrefix = 128;

constexpr const char* kInvalidInterpolation = "Invalid template interpolation value";

// The concatenation of a template's parts so far.
struct TemplateState {
  std::string buf;
  value::MarkSet marks;
  bool allKnown = true;
  bool hasErrors = false;
  vyr::Diagnostics diags;
};

// Appends the decimal form of `i`, as a whole number converts to a string.
void AppendDecimal(std::string& buf, std::int64_t i) {
  std::array<char, 24> digits;  // written by to_chars up to r.ptr, read no further
  const std::to_chars_result r = std::to_chars(digits.data(), digits.data() + digits.size(), i);
  buf.append(digits.data(), r.ptr);
}

// Takes a known, unmarked string or whole number read in place into the state as `AddPart`
// would; false, with the state untouched, for any other value.
bool AddPlainPart(TemplateState& st, const value::TypedValue& v) {
  if (!v.IsKnown() || v.IsNull() || v.IsMarked()) return false;
  const value::TypeKind kind = v.Kind();
  if (kind == value::TypeKind::String) {
    if (st.allKnown && !st.hasErrors) st.buf += v.AsString();
    return true;
  }
  if (kind != value::TypeKind::Number) return false;
  std::optional<std::int64_t> i = v.Int64IfExact();
  if (!i) return false;
  if (st.allKnown && !st.hasErrors) AppendDecimal(st.buf, *i);
  return true;
}

// Takes one evaluated part into the state.
[[gnu::noinline]] void AddPart(TemplateState& st, const TemplateExpr& tmpl, const Expression& part,
                               vyr::ValueResult pr, const vyr::EvalContext* ctx) {
  st.diags.Extend(pr.Diags);
  st.hasErrors = st.hasErrors || pr.Diags.HasErrors();
  if (pr.Value.IsNull()) {
    st.diags.Append(EvalError(
        kInvalidInterpolation,
        "The expression result is null. Cannot include a null value in a string template.",
        part.Range(), tmpl.SrcRange(), part, ctx));
    st.hasErrors = true;
    return;
  }
  // Known, unmarked strings and whole numbers, what templates mostly hold, go in as they are.
  if (pr.Value.IsKnown() && !pr.Value.IsMarked()) {
    const value::TypeKind kind = pr.Value.Kind();
    if (kind == value::TypeKind::String) {
      if (st.allKnown && !st.hasErrors) st.buf += pr.Value.AsString();
      return;
    }
    if (kind == value::TypeKind::Number) {
      if (std::optional<std::int64_t> i = pr.Value.Int64IfExact()) {
        if (st.allKnown && !st.hasErrors) AppendDecimal(st.buf, *i);
        return;
      }
    }
  }
  auto [val, partMarks] = pr.Value.Unmark();
  st.marks = st.marks.Union(partMarks);
  if (!val.IsKnown()) {
    st.allKnown = false;
    return;
  }
  if (val.Type().Kind() == value::TypeKind::String) {  // literal text and string parts
    if (st.allKnown && !st.hasErrors) st.buf += val.AsString();
    return;
  }
  auto str = value::Convert(val, value::ValueType::String());
  if (!str) {
    st.diags.Append(EvalError(
        kInvalidInterpolation,
        "Cannot include the given value in a string template: " + str.error().Text() + ".",
        part.Range(), tmpl.SrcRange(), part, ctx));
    st.hasErrors = true;
    return;
  }
  if (st.allKnown && !st.hasErrors) st.buf += str->Unmark().first.AsString();
}

// The template's value once every part is in.
[[gnu::noinline]] vyr::ValueResult FinishTemplate(TemplateState& st) {
  if (st.allKnown) {
    return {value::MarkedWith(value::StringVal(st.buf), st.marks), std::move(st.diags)};
  }
  value::RefinementBuilder refine = value::UnknownVal(value::ValueType::String()).Refine();
  if (!st.hasErrors && !st.buf.empty()) {
    refine.StringPrefix(std::string_view(st.buf).substr(0, kMaxTemplatePrefix));
  }
  refine.NotNull();
  return {refine.Build().value().WithMarks(st.marks), std::move(st.diags)};
}

// The joined strings of a `for` directive's evaluated tuple.
[[gnu::noinline]] void JoinTuple(vyr::ValueResult& res) {
  if (res.Value.Type().IsDynamic()) {
    res.Value = value::UnknownVal(value::ValueType::String());
    return;
  }
  if (res.Value.IsNull()) errors::Fatal("TemplateJoinExpr got null tuple");
  if (!res.Value.Type().IsTuple()) errors::Fatal("TemplateJoinExpr got non-tuple tuple");
  auto [tuple, tupleMarks] = res.Value.Unmark();
  value::MarkSet marks = tupleMarks;
  std::string buf;
  for (const value::Element& elem : tuple.Elements()) {
    // An unknown result carries the collection's marks, not those of the elements before it.
    if (!elem.Value.IsKnown()) {
      res.Value = value::UnknownVal(value::ValueType::String()).WithMarks(tupleMarks);
      return;
    }
    // The elements are the strings of the directive's body template, never null.
    if (elem.Value.IsNull()) errors::Fatal("TemplateJoinExpr got a null element");
    auto [text, elemMarks] = elem.Value.Unmark();
    if (text.Type().Kind() != value::TypeKind::String) {
      auto str = value::Convert(text, value::ValueType::String());
      if (!str) errors::Fatal("TemplateJoinExpr got an element that is not a string");
      text = std::move(str).value();
    }
    marks = marks.Union(elemMarks);
    buf += text.AsString();
  }
  res.Value = value::MarkedWith(value::StringVal(buf), marks);
}

}  // namespace

vyr::ValueResult EvalTemplate(const TemplateExpr& expr, const vyr::EvalContext* ctx) {
  // A template of one known, unmarked string part (a quoted literal, a reference to a string)
  // is that string: the value serves as it is, its text not copied.
  if (expr.Parts.size() == 1) {
    const value::TypedValue* in = InPlaceValue(*expr.Parts[0], ctx);
    if (in != nullptr && in->IsKnown() && !in->IsNull() && !in->IsMarked() &&
        in->Kind() == value::TypeKind::String) {
      return {*in, {}};
    }
  }
  TemplateState st;
  // Room for the literal text and a short value per interpolation, so that the usual message
  // is gathered without growing its buffer step by step.
  constexpr std::size_t kPerInterpolation = 16;
  std::size_t room = 0;
  for (const auto& part : expr.Parts) {
    if (part->Kind() != ExprKind::LiteralValue) {
      room += kPerInterpolation;
      continue;
    }
    const value::TypedValue& lit = static_cast<const LiteralValueExpr&>(*part).Val;
    if (lit.IsKnown() && !lit.IsNull() && lit.Kind() == value::TypeKind::String) {
      room += lit.AsString().size();
    }
  }
  st.buf.reserve(room);
  for (const auto& part : expr.Parts) {
    // Literal text and references to strings and whole numbers need no evaluation.
    const value::TypedValue* in = InPlaceValue(*part, ctx);
    if (in != nullptr && AddPlainPart(st, *in)) continue;
    AddPart(st, expr, *part, Evaluate(*part, ctx), ctx);
  }
  return FinishTemplate(st);
}

vyr::ValueResult EvalTemplateWrap(const TemplateWrapExpr& expr, const vyr::EvalContext* ctx) {
  return Evaluate(*expr.Wrapped, ctx);
}

vyr::ValueResult EvalTemplateJoin(const TemplateJoinExpr& expr, const vyr::EvalContext* ctx) {
  vyr::ValueResult res = Evaluate(*expr.Tuple, ctx);
  JoinTuple(res);
  return res;
}

}  // namespace ovpolicy::vyr::vyrsyntax
