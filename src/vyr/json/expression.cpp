/*
 * Evaluates a JSON value as an expression and offers static readings of its source. EvalNode walks
 * the tree, with EvalArray and EvalObject calling back into it one level deeper, and strings and
 * property names pass through EvalString, which reads them as templates when there is a context. A
 * part that fails adds a diagnostic and usually leaves a dynamic value in its place, so the walk
 * goes on and reports further problems. NodeVariables follows the same tree under the same depth
 * limit to gather references. AsTraversal, ExprList, ExprMap and ExprCall look at the shape of the
 * source without evaluating it, and return nullopt when it does not fit.
 */
#include "vyr/json/expression.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "unicode/nfc.h"
#include "unicode/quote.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::json {
namespace {

std::shared_ptr<const vyr::EvalContext> SharedContext(const vyr::EvalContext* ctx) {
  return ctx == nullptr ? nullptr : ctx->Share();
}

vyr::DiagnosticPtr TooDeep(const vyr::Range& subject) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Nesting too deep",
                             "JSON arrays and objects may be nested at most " +
                                 std::to_string(kMaxEvalDepth) + " levels deep.",
                             subject);
}

// A value the library refused to build (only too deep a nesting does that).
value::TypedValue BuiltOrError(value::Expected<value::TypedValue> built, const vyr::Range& subject,
                               vyr::Diagnostics& diags) {
  // On failure the caller gets a dynamic value plus the diagnostic, so the enclosing levels can
  // carry on building.
  if (built) return std::move(built).value();
  diags.Append(TooDeep(subject));
  return value::DynamicVal();
}

// A string with a context: the text as a native template starting just past the quote. The
// parse is kept in the node (with the value of literal text); its diagnostics are handed out
// as fresh copies, as a new parse would give them.
vyr::ValueResult EvalTemplate(std::string_view text, const vyr::Range& tokenRange,
                              const TemplateCache& cache, const vyr::EvalContext* ctx) {
  // `kept` may refer to what Get puts in `spare`, so `spare` has to live until the last use of
  // `kept`.
  std::unique_ptr<ParsedTemplate> spare;
  const ParsedTemplate& kept = cache.Get(text, tokenRange, spare);
  // Literal text has the same value in any context, so no evaluation is needed.
  if (kept.Constant) return {*kept.Constant, {}};
  const vyrsyntax::ExpressionResult& parsed = kept.Parse;
  vyr::ValueResult res;
  res.Diags = parsed.Diags.empty() ? vyr::Diagnostics{} : parsed.Diags.Clone();
  // Only errors stop here. Warnings from the parse are kept and come before the diagnostics of the
  // evaluation.
  if (res.Diags.HasErrors() || parsed.Expr == nullptr) {
    res.Value = value::DynamicVal();
    return res;
  }
  vyr::ValueResult ev = parsed.Expr->Value(ctx);
  res.Diags.Extend(ev.Diags);
  res.Value = std::move(ev.Value);
  return res;
}

vyr::ValueResult EvalString(std::string_view text, const vyr::Range& tokenRange,
                            const TemplateCache& cache, const vyr::EvalContext* ctx) {
  // Without a context there is no template reading: "${x}" stays those four characters.
  if (ctx == nullptr) return {value::StringVal(text), {}};
  return EvalTemplate(text, tokenRange, cache, ctx);
}

vyr::ValueResult EvalNode(const NodePtr& node, const vyr::EvalContext* ctx, std::size_t depth);

vyr::ValueResult EvalArray(const ArrayVal& arr, const vyr::EvalContext* ctx, std::size_t depth) {
  vyr::ValueResult res;
  std::vector<value::TypedValue> elems;
  elems.reserve(arr.Values.size());
  // A failed element still fills its place, so positions do not shift: when the second of three
  // elements fails, the tuple still has three, with a dynamic value in the middle.
  for (const NodePtr& v : arr.Values) {
    vyr::ValueResult er = EvalNode(v, ctx, depth + 1);
    res.Diags.Extend(er.Diags);
    elems.push_back(std::move(er.Value));
  }
  res.Value = BuiltOrError(value::TupleVal(std::move(elems)), arr.OpenRange(), res.Diags);
  return res;
}

vyr::ValueResult EvalObject(const NodePtr& node, const ObjectVal& obj, const vyr::EvalContext* ctx,
                            std::size_t depth) {
  vyr::ValueResult res;
  std::vector<std::pair<std::string, value::TypedValue>> attrs;
  attrs.reserve(obj.Attrs.size());
  std::unordered_map<std::string, vyr::Range> seen;
  value::MarkSet keyMarks;
  bool unknown = false;
  const vyr::FileName& file = obj.SrcRange.Filename;
  for (const ObjectAttr& attr : obj.Attrs) {
    const vyr::Range nameRange = attr.NameRangeIn(file);
    vyr::ValueResult nr = EvalString(attr.Name, nameRange, attr.NameTemplate, ctx);
    // Evaluated before the key is checked, so problems inside the value are reported even when the
    // key is then rejected and the value dropped.
    vyr::ValueResult vr = EvalNode(attr.Value, ctx, depth + 1);
    res.Diags.Extend(nr.Diags);
    res.Diags.Extend(vr.Diags);

    // A template can yield something other than a string, as "${1}" does, so the key is converted
    // before it can name an attribute.
    auto converted = value::Convert(nr.Value, value::ValueType::String());
    if (!converted) {
      auto d = vyr::MakeDiagnostic(
          vyr::DiagError, "Invalid object key expression",
          "Cannot use this expression as an object key: " + converted.error().Text() + ".",
          nameRange);
      d->Expression = Expression::New(attr.Value);
      d->EvalContext = SharedContext(ctx);
      res.Diags.Append(std::move(d));
      continue;
    }
    if (converted->IsNull()) {
      auto d = vyr::MakeDiagnostic(vyr::DiagError, "Invalid object key expression",
                                   "Cannot use null value as an object key.", nameRange);
      d->Expression = Expression::New(attr.Value);
      d->EvalContext = SharedContext(ctx);
      res.Diags.Append(std::move(d));
      continue;
    }
    if (!converted->IsKnown()) {
      // With one name unknown, the object's set of attributes is unknown too, and the whole result
      // becomes dynamic below. The loop still runs on so that the remaining properties report
      // their problems.
      unknown = true;
      continue;
    }
    // The name becomes a plain string, which cannot carry marks, so they are taken off here and
    // gathered in keyMarks.
    auto [key, marks] = converted->Unmark();
    // Normalized before the duplicate test, so an é written as one code point and one written as e
    // plus a combining accent count as the same name.
    std::string name = unicode::Nfc(key.AsString());
    // The first property keeps the name; the later one's value and key marks are left out.
    if (auto it = seen.find(name); it != seen.end()) {
      auto d = vyr::MakeDiagnostic(vyr::DiagError, "Duplicate object attribute",
                                   "An attribute named " + unicode::Quote(name) +
                                       " was already defined at " + it->second.String() + ".",
                                   nameRange);
      d->Expression = Expression::New(node);
      d->EvalContext = SharedContext(ctx);
      res.Diags.Append(std::move(d));
      continue;
    }
    keyMarks = keyMarks.Union(marks);
    // Must come before the next line, which moves `name` away.
    seen.emplace(name, nameRange);
    attrs.emplace_back(std::move(name), std::move(vr.Value));
  }
  if (unknown) {
    res.Value = value::DynamicVal();
    return res;
  }
  res.Value = BuiltOrError(value::ObjectVal(std::move(attrs)), obj.OpenRange(), res.Diags);
  // The marks of the accepted keys go on the object as a whole, because which attributes it has
  // depends on them. A dynamic value left by a failed build is not marked.
  if (res.Value.IsKnown() && !keyMarks.empty()) res.Value = res.Value.WithMarks(keyMarks);
  return res;
}

vyr::ValueResult EvalNode(const NodePtr& node, const vyr::EvalContext* ctx, std::size_t depth) {
  // Depth starts at 1 for the root, so depth kMaxEvalDepth is accepted and the next one refused.
  // The test covers scalars as well: an array at the limit is entered, but each of its elements is
  // an error. Running short of stack gives the same diagnostic, possibly at a smaller depth.
  if (depth > kMaxEvalDepth || vyr::StackNearlyExhausted()) {
    vyr::ValueResult res{value::DynamicVal(), {}};
    res.Diags.Append(TooDeep(node->StartRange()));
    return res;
  }
  switch (node->Kind()) {
    case NodeKind::String: {
      const auto& s = static_cast<const StringVal&>(*node);
      return EvalString(s.Value, s.SrcRange, s.Template, ctx);
    }
    case NodeKind::Number:
      return {value::NumberVal(static_cast<const NumberVal&>(*node).Value), {}};
    case NodeKind::Boolean:
      return {value::BoolVal(static_cast<const BooleanVal&>(*node).Value), {}};
    case NodeKind::Null: return {value::NullVal(value::ValueType::Dynamic()), {}};
    case NodeKind::Array: return EvalArray(static_cast<const ArrayVal&>(*node), ctx, depth);
    case NodeKind::Object:
      return EvalObject(node, static_cast<const ObjectVal&>(*node), ctx, depth);
    // Gives a dynamic value without adding a diagnostic.
    case NodeKind::Invalid: break;
  }
  return {value::DynamicVal(), {}};
}

// The references of a string's template; none when it does not parse.
void StringVariables(std::string_view text, const vyr::Range& tokenRange,
                     const TemplateCache& cache, std::vector<Traversal>& out) {
  std::unique_ptr<ParsedTemplate> spare;
  const vyrsyntax::ExpressionResult& parsed = cache.Get(text, tokenRange, spare).Parse;
  if (parsed.Diags.HasErrors() || parsed.Expr == nullptr) return;
  for (Traversal& t : parsed.Expr->Variables()) out.push_back(std::move(t));
}

// Deeper parts than evaluation accepts are not searched: their value is an error anyway.
void NodeVariables(const Node& node, std::size_t depth, std::vector<Traversal>& out) {
  // Has to match the limit in EvalNode, so that every part that can be evaluated is also searched.
  if (depth > kMaxEvalDepth || vyr::StackNearlyExhausted()) return;
  switch (node.Kind()) {
    case NodeKind::String: {
      const auto& s = static_cast<const StringVal&>(node);
      StringVariables(s.Value, s.SrcRange, s.Template, out);
      return;
    }
    case NodeKind::Array:
      for (const NodePtr& v : static_cast<const ArrayVal&>(node).Values)
        NodeVariables(*v, depth + 1, out);
      return;
    case NodeKind::Object: {
      const auto& obj = static_cast<const ObjectVal&>(node);
      for (const ObjectAttr& attr : obj.Attrs) {
        // Property names are templates too, so their references count; each name comes before its
        // value, in source order.
        StringVariables(attr.Name, attr.NameRangeIn(obj.SrcRange.Filename), attr.NameTemplate, out);
        NodeVariables(*attr.Value, depth + 1, out);
      }
      return;
    }
    default: return;
  }
}

}  // namespace

std::shared_ptr<const Expression> Expression::New(NodePtr src) {
  return std::make_shared<const Expression>(std::move(src));
}

std::shared_ptr<const Expression> Expression::NewString(std::string text, const vyr::Range& range) {
  // A string node of no tree, held together with the text it views.
  struct HeldString {
    // Node views the text laid into Room, so Room must be declared first: members are initialized
    // in the order of declaration.
    HeldString(std::string_view text, const vyr::Range& range)
        : Room(std::make_unique_for_overwrite<char[]>(KeptText::Room(text.size()))),
          Node(KeptText::Lay(Room.get(), text), range) {}
    std::unique_ptr<char[]> Room;
    StringVal Node;
  };
  auto held = std::make_shared<const HeldString>(text, range);
  // The aliasing constructor gives a pointer to the node that owns the whole HeldString, so the
  // text buffer lives as long as any expression using the node.
  return New(NodePtr(held, &held->Node));
}

vyr::Range Expression::Range() const { return src_->Range(); }

vyr::Range Expression::StartRange() const { return src_->StartRange(); }

std::vector<Traversal> Expression::Variables() const {
  std::vector<Traversal> out;
  NodeVariables(*src_, 1, out);
  return out;
}

ValueResult Expression::Value(const EvalContext* ctx) const { return EvalNode(src_, ctx, 1); }

std::optional<Traversal> Expression::AsTraversal() const {
  const StringVal* s = AsString(src_);
  if (s == nullptr) return std::nullopt;
  // The raw text is parsed as a traversal, not as a template: "a.b" is accepted here, though
  // evaluating the same string gives just its text. Parsing starts at the text's own position, so
  // the resulting ranges point into the JSON source.
  vyrsyntax::TraversalResult parsed =
      vyrsyntax::ParseTraversalAbs(s->Value, s->SrcRange.Filename, StringTextStart(s->SrcRange));
  if (parsed.Diags.HasErrors() || !parsed.Traversal) return std::nullopt;
  return std::move(parsed.Traversal);
}

std::optional<std::vector<ExpressionPtr>> Expression::ExprList() const {
  const ArrayVal* arr = AsArray(src_);
  if (arr == nullptr) return std::nullopt;
  std::vector<ExpressionPtr> out;
  // An empty array gives an empty list, which is distinct from the nullopt for a value that is no
  // array.
  out.reserve(arr->Values.size());
  for (const NodePtr& v : arr->Values) out.push_back(New(v));
  return out;
}

std::optional<std::vector<vyr::KeyValuePair>> Expression::ExprMap() const {
  const ObjectVal* obj = AsObject(src_);
  if (obj == nullptr) return std::nullopt;
  std::vector<vyr::KeyValuePair> out;
  out.reserve(obj->Attrs.size());
  // Keys are neither evaluated nor compared, so duplicates all come through in source order. Each
  // name goes through NewString because it is only text within its property, with no node an
  // expression could hold.
  for (const ObjectAttr& attr : obj->Attrs)
    out.push_back({NewString(std::string(attr.Name), attr.NameRangeIn(obj->SrcRange.Filename)),
                   New(attr.Value)});
  return out;
}

std::optional<vyr::StaticCall> Expression::ExprCall() const {
  const StringVal* s = AsString(src_);
  if (s == nullptr) return std::nullopt;
  vyrsyntax::ExpressionResult parsed =
      vyrsyntax::ParseExpression(s->Value, s->SrcRange.Filename, StringTextStart(s->SrcRange));
  if (parsed.Diags.HasErrors() || parsed.Expr == nullptr) return std::nullopt;
  // Text that parses is not enough: "f(x)" has the form of a call, while "x" parses but is turned
  // down by this second step. Only errors reject; warnings from either step are dropped.
  vyr::ExprCallResult call = vyr::ExprCall(*parsed.Expr);
  if (call.Diags.HasErrors()) return std::nullopt;
  return std::move(call.Call);
}

}  // namespace ovpolicy::vyr::json
