/*
 * Turns a parsed type expression into a value type, a tree of defaults and a list of diagnostics.
 * GetType decides between a bare keyword and a static call and passes constructor calls to the
 * collection, tuple or object reader. These call GetType again one level deeper and build their
 * own result from the parts. A part that fails contributes the dynamic type and its errors, so its
 * siblings are still read and one pass can report several mistakes.
 */
#include "vyr/ext/typeexpr/type_constraint.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "value/convert.h"
#include "value/number.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/stack_depth.h"
#include "vyr/static_expr.h"

namespace ovpolicy::vyr::ext::typeexpr {
namespace {

using value::ValueType;

constexpr const char* kInvalidType = "Invalid type specification";

/// The deepest nesting of type constructors read; deeper types could not be built. A thread
/// with a small stack may stop sooner, with the same error.
constexpr int kMaxTypeDepth = value::kMaxValueDepth - 2;

/// The result of reading one type expression.
struct TypeResult {
  // Dynamic when the expression itself failed; when only a nested part failed, the constructor
  // around it is kept, as in list(any).
  ValueType Type;
  // Null unless this type or one nested in it holds a default that was accepted.
  DefaultsPtr Defaults;
  vyr::Diagnostics Diags;
};

/// The dynamic type with the one error that ended the reading.
TypeResult Fail(std::string detail, const vyr::Range& subject,
                std::optional<vyr::Range> context = std::nullopt) {
  TypeResult r{ValueType::Dynamic(), nullptr, {}};
  r.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, kInvalidType, std::move(detail), subject,
                                     std::move(context)));
  return r;
}

std::string CollectionDetail(const std::string& name) {
  return "The " + name + " type constructor requires one argument specifying the element type.";
}

const char* const kTupleDetail =
    "The tuple type constructor requires one argument specifying the element types as a list.";
const char* const kObjectDetail =
    "The object type constructor requires one argument specifying the attribute types and "
    "values as a map.";

/// The detail of a constructor keyword used without its one argument, or none for other names.
std::optional<std::string> ConstructorDetail(const std::string& name) {
  // GetType also takes a non-empty result as the sign that a name is a constructor. A name added
  // here needs its own branch there too, or it ends up in ReadCollection and is built as a map.
  if (name == "list" || name == "map" || name == "set") return CollectionDetail(name);
  if (name == "tuple") return std::string(kTupleDetail);
  if (name == "object") return std::string(kObjectDetail);
  return std::nullopt;
}

// Declared ahead because the readers and GetType call each other. `depth` counts the constructors
// around `expr`: in list(set(string)) it is 0 at list, 1 at set and 2 at string.
TypeResult GetType(const vyr::Expression& expr, int depth);

// Expects `name` to be list, set or map: whatever is neither list nor set becomes a map.
TypeResult ReadCollection(const std::string& name, const vyr::Expression& arg, int depth) {
  TypeResult elem = GetType(arg, depth + 1);
  TypeResult r;
  if (name == "list") {
    r.Type = ValueType::List(elem.Type);
  } else if (name == "set") {
    r.Type = ValueType::Set(elem.Type);
  } else {
    r.Type = ValueType::Map(elem.Type);
  }
  // A single child under the empty key serves all elements, since they share one type.
  if (elem.Defaults) {
    auto node = std::make_shared<Defaults>();
    node->Type = r.Type;
    node->Children.emplace("", elem.Defaults);
    r.Defaults = std::move(node);
  }
  r.Diags = std::move(elem.Diags);
  return r;
}

// `call` is the whole constructor expression and only supplies the context range of an error;
// `arg` is what must read as a list.
TypeResult ReadTuple(const vyr::Expression& call, const vyr::Expression& arg, int depth) {
  vyr::ExprListResult list = vyr::ExprList(arg);
  if (!list.List) {
    return Fail("Tuple type constructor requires a list of element types.", arg.Range(),
                call.Range());
  }
  TypeResult r;
  std::vector<ValueType> elems;
  std::map<std::string, DefaultsPtr> children;
  for (std::size_t i = 0; i < list.List->size(); ++i) {
    TypeResult elem = GetType(*(*list.List)[i], depth + 1);
    r.Diags.Extend(elem.Diags);
    // Pushed even when the element failed, so that positions stay aligned: tuple([strin, bool])
    // becomes tuple([any, bool]).
    elems.push_back(elem.Type);
    // Only elements with defaults get an entry, so keys can have gaps: with a plain string at
    // position 0 and an object with defaults at 1, the only key is "1".
    if (elem.Defaults) children.emplace(std::to_string(i), elem.Defaults);
  }
  r.Type = ValueType::Tuple(std::move(elems));
  if (!children.empty()) {
    auto node = std::make_shared<Defaults>();
    node->Type = r.Type;
    node->Children = std::move(children);
    r.Defaults = std::move(node);
  }
  return r;
}

// Drops a pair, with an error, when its key is no keyword, its name is taken or its optional() is
// empty. Other mistakes in a pair keep the attribute, possibly as dynamic or required.
TypeResult ReadObject(const vyr::Expression& call, const vyr::Expression& arg, int depth) {
  vyr::ExprMapResult map = vyr::ExprMap(arg);
  if (!map.Pairs) {
    return Fail(
        "Object type constructor requires a map whose keys are attribute names and whose "
        "values are the corresponding attribute types.",
        arg.Range(), call.Range());
  }
  TypeResult r;
  std::vector<value::Attribute> attrs;
  // Filled at the end of an iteration, so a dropped pair does not reserve its name: in object({a =
  // optional(), a = string}) the second a is accepted.
  std::set<std::string> seen;
  std::vector<std::string> optional;
  std::map<std::string, value::TypedValue> defaults;
  std::map<std::string, DefaultsPtr> children;
  for (const vyr::KeyValuePair& pair : *map.Pairs) {
    std::string name = vyr::ExprAsKeyword(pair.Key.get());
    if (name.empty()) {
      r.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, kInvalidType,
                                         "Object constructor map keys must be attribute names.",
                                         pair.Key->Range(), call.Range()));
      continue;
    }
    // The first pair wins. The repeated one is skipped before its type is read, so errors inside
    // it are not reported.
    if (seen.contains(name)) {
      r.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, kInvalidType,
                                         "Object constructor map keys must be unique.",
                                         pair.Key->Range(), call.Range()));
      continue;
    }
    const vyr::Expression* typeExpr = pair.Value.get();
    bool isOptional = false;
    const vyr::Expression* defaultExpr = nullptr;
    // The evaluated default, held back because the attribute type it must be converted to is read
    // only further down.
    std::optional<value::TypedValue> provisional;
    // A value that is no static call is simply not optional; its diagnostics do not count.
    vyr::ExprCallResult modifier = vyr::ExprCall(*pair.Value);
    if (modifier.Call && modifier.Call->Name == "optional") {
      const vyr::StaticCall& m = *modifier.Call;
      if (m.Arguments.empty()) {
        r.Diags.Append(vyr::MakeDiagnostic(
            vyr::DiagError, kInvalidType,
            "Optional attribute modifier requires the attribute type as its argument.", m.ArgsRange,
            pair.Value->Range()));
        continue;
      }
      // Strips the modifier before GetType sees it, because GetType rejects the name optional.
      typeExpr = m.Arguments[0].get();
      if (m.Arguments.size() == 1) {
        isOptional = true;
      } else if (m.Arguments.size() == 2) {
        defaultExpr = m.Arguments[1].get();
        // Without a context a default such as var.x gives an error; the attribute then stays in
        // the type but is required.
        vyr::ValueResult dv = defaultExpr->Value(nullptr);
        r.Diags.Extend(dv.Diags);
        if (!dv.Diags.HasErrors()) {
          isOptional = true;
          provisional = std::move(dv.Value);
        }
      } else {
        // None of the extra arguments is evaluated, and the attribute is kept as required with the
        // type from the first argument.
        r.Diags.Append(vyr::MakeDiagnostic(
            vyr::DiagError, kInvalidType,
            "Optional attribute modifier expects at most two arguments: the attribute type, "
            "and a default value.",
            m.ArgsRange, pair.Value->Range()));
      }
    }
    TypeResult attr = GetType(*typeExpr, depth + 1);
    r.Diags.Extend(attr.Diags);
    if (provisional) {
      // optional(string, 5) stores the text "5". When the conversion fails, isOptional is already
      // set, so the attribute stays optional but has no default.
      auto converted = value::Convert(*provisional, attr.Type);
      if (converted) {
        defaults.emplace(name, *converted);
      } else {
        r.Diags.Append(vyr::MakeDiagnostic(
            vyr::DiagError, "Invalid default value for optional attribute",
            "This default value is not compatible with the attribute's type constraint: " +
                converted.error().Text() + ".",
            defaultExpr->Range()));
      }
    }
    seen.insert(name);
    attrs.push_back({name, attr.Type});
    if (isOptional) optional.push_back(name);
    // Separate from the attribute's own default: one name can have an entry in both maps.
    if (attr.Defaults) children.emplace(name, attr.Defaults);
  }
  // The loop has made the names in attrs distinct, and each name in optional was pushed to attrs
  // in the same iteration.
  r.Type = ValueType::ObjectWithOptional(std::move(attrs), std::move(optional)).value();
  // An attribute that is optional without a default fills neither map, so it alone creates no
  // node.
  if (!defaults.empty() || !children.empty()) {
    auto node = std::make_shared<Defaults>();
    node->Type = r.Type;
    node->DefaultValues = std::move(defaults);
    node->Children = std::move(children);
    r.Defaults = std::move(node);
  }
  return r;
}

TypeResult GetType(const vyr::Expression& expr, int depth) {
  // Tested before anything else, since each level of nesting uses more stack. The first depth
  // refused is kMaxTypeDepth + 1.
  if (depth > kMaxTypeDepth || vyr::StackNearlyExhausted()) {
    return Fail("The type specification is nested too deeply.", expr.Range());
  }
  std::string keyword = vyr::ExprAsKeyword(&expr);
  if (!keyword.empty()) {
    if (keyword == "bool") return TypeResult{ValueType::Bool(), nullptr, {}};
    if (keyword == "number") return TypeResult{ValueType::Number(), nullptr, {}};
    if (keyword == "string") return TypeResult{ValueType::String(), nullptr, {}};
    if (keyword == "any") return TypeResult{ValueType::Dynamic(), nullptr, {}};
    // Must come before the general message, so that a bare list is told about its missing
    // argument.
    if (auto detail = ConstructorDetail(keyword)) return Fail(*detail, expr.Range());
    return Fail("The keyword " + unicode::Quote(keyword) + " is not a valid type specification.",
                expr.Range());
  }

  vyr::ExprCallResult callResult = vyr::ExprCall(expr);
  if (!callResult.Call) {
    return Fail(
        "A type specification is either a primitive type keyword (bool, number, string) or a "
        "complex type constructor call, like list(string).",
        expr.Range());
  }
  const vyr::StaticCall& call = *callResult.Call;
  const std::string& name = call.Name;
  if (name == "bool" || name == "number" || name == "string") {
    return Fail("Primitive type keyword " + unicode::Quote(name) + " does not expect arguments.",
                call.ArgsRange);
  }
  if (name == "any") {
    return Fail("Type constraint keyword " + unicode::Quote(name) + " does not expect arguments.",
                call.ArgsRange);
  }
  if (auto detail = ConstructorDetail(name)) {
    // With no argument to point at, the parentheses serve as both subject and context.
    if (call.Arguments.empty()) return Fail(*detail, call.ArgsRange, call.ArgsRange);
    if (call.Arguments.size() > 1) {
      // Marks the surplus from the second argument to the last: in list(string, number) that is
      // number, columns 14 to 20.
      return Fail(*detail,
                  vyr::RangeBetween(call.Arguments[1]->Range(), call.Arguments.back()->Range()),
                  call.ArgsRange);
    }
    const vyr::Expression& arg = *call.Arguments[0];
    if (name == "tuple") return ReadTuple(expr, arg, depth);
    if (name == "object") return ReadObject(expr, arg, depth);
    return ReadCollection(name, arg, depth);
  }
  // Reached when optional is not the direct value of an object attribute, as in
  // list(optional(string)) or optional(optional(string)).
  if (name == "optional") {
    return Fail("Keyword " + unicode::Quote(name) +
                    " is valid only as a modifier for object type attributes.",
                call.NameRange);
  }
  return Fail("Keyword " + unicode::Quote(name) + " is not a valid type constructor.",
              expr.Range());
}

}  // namespace

// Errors do not clear the type or the defaults here; what was read is returned next to them.
TypeConstraintResult TypeConstraintWithDefaults(const vyr::Expression& expr) {
  TypeResult r = GetType(expr, 0);
  return TypeConstraintResult{std::move(r.Type), std::move(r.Defaults), std::move(r.Diags)};
}

}  // namespace ovpolicy::vyr::ext::typeexpr
