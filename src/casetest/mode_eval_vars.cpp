/*
 * Turns variable declarations into evaluation contexts and prints diagnostics in relation to those
 * contexts. ParseEvalVars works line by line and evaluates each expression with the variables
 * gathered so far; type annotations are parsed as expressions and then read off the syntax tree,
 * while refinements have a small parser of their own. The first problem stops the reading and
 * travels back as text. The context builders add the case functions, and the pointer they return
 * must also be given to the diagnostic formatters, which identify contexts by address.
 */
#include "casetest/mode_eval_vars.h"

#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/eval_functions.h"
#include "casetest/print.h"
#include "casetest/script.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;
using value::ValueType;

// `type` is meaningful only while `error` is empty, so callers test `error` first.
struct TypeOrError {
  ValueType type;
  std::string error;
};

// Declared ahead because TypeArg and TypeFromExpr call each other.
TypeOrError TypeFromExpr(const vs::Expression& e, int depth);

TypeOrError Fail(std::string msg) { return {ValueType(), std::move(msg)}; }

// Each nested type adds one to the depth: in `list(set(string))` the word `string` is read at
// depth 2.
TypeOrError TypeArg(const vs::FunctionCallExpr& call, int depth) {
  if (call.Args.size() != 1) return Fail(call.Name + "(...) takes one argument");
  return TypeFromExpr(*call.Args[0], depth + 1);
}

TypeOrError TypeFromExpr(const vs::Expression& e, int depth) {
  // Bounds the recursion, so very deep nesting ends in an error message instead of using up the
  // stack.
  if (depth > 200) return Fail("type nested too deeply");
  // A bare type word parses as a reference with a single step. Something like `a.b` has more steps
  // and is refused without looking at its name.
  if (const auto* ref = dynamic_cast<const vs::ScopeTraversalExpr*>(&e)) {
    if (ref->Steps.size() == 1) {
      const std::string name = vs::StaticKeyword(e);
      if (name == "string") return {ValueType::String(), ""};
      if (name == "number") return {ValueType::Number(), ""};
      if (name == "bool") return {ValueType::Bool(), ""};
      if (name == "any" || name == "dynamic") return {ValueType::Dynamic(), ""};
    }
    return Fail("unknown type name");
  }
  const auto* call = dynamic_cast<const vs::FunctionCallExpr*>(&e);
  if (call == nullptr) return Fail("not a type");
  if (call->Name == "list" || call->Name == "set" || call->Name == "map") {
    TypeOrError el = TypeArg(*call, depth);
    if (!el.error.empty()) return el;
    if (call->Name == "list") return {ValueType::List(el.type), ""};
    if (call->Name == "set") return {ValueType::Set(el.type), ""};
    return {ValueType::Map(el.type), ""};
  }
  if (call->Name == "tuple") {
    if (call->Args.size() != 1) return Fail("tuple(...) takes one argument");
    // The one argument must itself be a bracketed list, as in `tuple([string, bool])`; its element
    // types are read in order, and the first error ends the walk.
    const auto* tup = dynamic_cast<const vs::TupleConsExpr*>(call->Args[0].Get());
    if (tup == nullptr) return Fail("tuple(...) takes a list of types");
    std::vector<ValueType> elems;
    for (const auto& x : tup->Exprs) {
      TypeOrError t = TypeFromExpr(*x, depth + 1);
      if (!t.error.empty()) return t;
      elems.push_back(std::move(t.type));
    }
    return {ValueType::Tuple(std::move(elems)), ""};
  }
  if (call->Name == "object") {
    if (call->Args.size() != 1) return Fail("object(...) takes one argument");
    const auto* obj = dynamic_cast<const vs::ObjectConsExpr*>(call->Args[0].Get());
    if (obj == nullptr) return Fail("object(...) takes an object of types");
    std::vector<value::Attribute> attrs;
    std::vector<std::string> optional;
    for (const auto& item : obj->Items) {
      std::string name;
      const auto* key = dynamic_cast<const vs::ObjectConsKeyExpr*>(item.KeyExpr.Get());
      if (key != nullptr && !key->ForceNonLiteral) name = key->LiteralName();
      // A key that gives no literal name is evaluated with a null context, so it has no variables
      // or functions to draw on. The result must be a known, non-null string before AsString is
      // called.
      if (name.empty()) {
        vyr::ValueResult kv = item.KeyExpr->Value(nullptr);
        if (kv.Diags.HasErrors() || !kv.Value.IsKnown() || kv.Value.IsNull() ||
            !(kv.Value.Type() == ValueType::String())) {
          return Fail("object attribute names must be names or strings");
        }
        name = kv.Value.AsString();
      }
      const vs::Expression* te = item.ValueExpr.Get();
      const auto* opt = dynamic_cast<const vs::FunctionCallExpr*>(te);
      // `optional` is unwrapped only here, as the direct value of an object attribute; anywhere
      // else it falls through to the unknown type function error. For `object({a=string,
      // b=optional(number)})`, attrs holds a and b with their plain types and optional holds just
      // b.
      if (opt != nullptr && opt->Name == "optional") {
        if (opt->Args.size() != 1) return Fail("optional(...) takes one argument");
        optional.push_back(name);
        te = opt->Args[0].Get();
      }
      TypeOrError t = TypeFromExpr(*te, depth + 1);
      if (!t.error.empty()) return t;
      attrs.push_back({name, std::move(t.type)});
    }
    if (optional.empty()) return {ValueType::Object(std::move(attrs)), ""};
    auto withOpt = ValueType::ObjectWithOptional(std::move(attrs), std::move(optional));
    if (!withOpt) return Fail(withOpt.error().Text());
    return {std::move(withOpt).value(), ""};
  }
  return Fail("unknown type function " + call->Name);
}

// Parses "{notnull, lower N incl, ...}" (the braces included) onto `v`.
std::optional<std::string> ApplyRefinements(std::string_view text, value::TypedValue& v) {
  // The length check comes first because front and back need a non-empty text, and a lone brace
  // must not count as both ends.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    return "refinements must be written {...}";
  }
  text = text.substr(1, text.size() - 2);
  // All items go into one builder and `v` is replaced only after Build succeeds, so on an error
  // the caller's value is unchanged.
  value::RefinementBuilder b = v.Refine();
  while (!Trim(text, true).empty()) {
    // A prefix text may hold commas: take it up to its closing quote.
    std::string_view item;
    std::string_view t = Trim(text, true);
    // npos marks the last item. It also stays so for a prefix whose quote is never closed, which
    // leaves the whole remainder for Unquote to judge.
    std::size_t end = std::string_view::npos;
    if (t.substr(0, 7) == "prefix ") {
      std::size_t open = t.find('"');
      if (open != std::string_view::npos) {
        for (std::size_t i = open + 1; i < t.size(); ++i) {
          // Skips the character after a backslash, so an escaped quote does not end the text. In
          // `prefix "a,b", notnull` the comma inside the quotes is passed over and the one after
          // the closing quote ends the item.
          if (t[i] == '\\') {
            ++i;
          } else if (t[i] == '"') {
            end = t.find(',', i);
            break;
          }
        }
      }
    } else {
      end = t.find(',');
    }
    item = Trim(t.substr(0, end), true);
    // A trailing comma leaves nothing to read, so `{notnull,}` is accepted.
    text = end == std::string_view::npos ? std::string_view() : t.substr(end + 1);

    auto number = [](std::string_view s, value::Number& out) {
      auto n = value::ParseNumberVal(s);
      if (!n) return false;
      out = n.value().AsNumber();
      return true;
    };
    if (item == "notnull") {
      b.NotNull();
    } else if (item.substr(0, 6) == "lower " || item.substr(0, 6) == "upper ") {
      std::string_view rest = item.substr(6);
      // The last blank separates the number from the mode: `lower 3 incl` gives 3 and an inclusive
      // bound.
      std::size_t sp = rest.rfind(' ');
      if (sp == std::string_view::npos) return "bound needs incl or excl";
      std::string_view mode = rest.substr(sp + 1);
      if (mode != "incl" && mode != "excl") return "bound needs incl or excl";
      value::Number n;
      if (!number(Trim(rest.substr(0, sp), true), n)) return "bad number in bound";
      // Only `lower` and `upper` reach this point, so the first letter is enough to tell them
      // apart.
      if (item[0] == 'l') {
        b.NumberLowerBound(n, mode == "incl");
      } else {
        b.NumberUpperBound(n, mode == "incl");
      }
    } else if (item.substr(0, 4) == "len ") {
      std::string_view rest = item.substr(4);
      std::size_t dots = rest.find("..");
      if (dots == std::string_view::npos) return "length needs L..U";
      // stoll throws when the text does not begin with a number or the number is too large; the
      // catch turns both into an error text. `len 2..5` sets both bounds, while `len 2..` has
      // nothing after the dots and sets only the lower one.
      try {
        b.CollectionLengthLowerBound(std::stoll(std::string(rest.substr(0, dots))));
        if (dots + 2 < rest.size()) {
          b.CollectionLengthUpperBound(std::stoll(std::string(rest.substr(dots + 2))));
        }
      } catch (const std::exception&) {
        return "bad length bound";
      }
    } else if (item.substr(0, 7) == "prefix ") {
      const std::optional<std::string> q = Unquote(Trim(item.substr(7), true));
      if (!q) return "prefix needs a quoted text";
      b.StringPrefixFull(*q);
    } else {
      return "unknown refinement \"" + EscapeBytes(item) + "\"";
    }
  }
  auto built = b.Build();
  if (!built) return built.error().Text();
  v = std::move(built).value();
  return std::nullopt;
}

}  // namespace

// Type syntax is a subset of expression syntax, so the ordinary expression parser is used and its
// tree inspected. The tree as a whole is not evaluated; only computed object keys are.
ParsedType ParseTypeText(std::string_view text) {
  vs::ExpressionResult r = vs::ParseExpression(text, kCaseFilename, vyr::kInitialPos);
  if (r.Diags.HasErrors()) return {ValueType(), "bad type: " + r.Diags.Error()};
  const auto* e = dynamic_cast<const vs::Expression*>(r.Expr.get());
  if (e == nullptr) return {ValueType(), "bad type"};
  TypeOrError t = TypeFromExpr(*e, 0);
  if (!t.error.empty()) return {ValueType(), "bad type \"" + EscapeBytes(text) + "\": " + t.error};
  return {std::move(t.type), std::nullopt};
}

EvalVars ParseEvalVars(std::string_view text, const vyr::EvalContext::FunctionMap& functions) {
  EvalVars out;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line's position in the section.
    ++lineNo;
    line = Trim(line, true);
    if (line.empty() || line.front() == '#') continue;
    // Records the message and returns the result so far, which still holds the variables declared
    // before the bad line.
    auto fail = [&](const std::string& msg) {
      out.Error = "vars line " + std::to_string(lineNo) + ": " + msg;
      return out;
    };

    // The name runs up to the first colon, equals sign or space, so `a:string = "x"` gives the
    // name a and leaves `:string = "x"`.
    std::size_t i = 0;
    while (i < line.size() && line[i] != ':' && line[i] != '=' && line[i] != ' ') ++i;
    std::string name(line.substr(0, i));
    if (name.empty()) return fail("missing variable name");
    std::string_view rest = Trim(line.substr(i), true);

    std::optional<ValueType> type;
    if (!rest.empty() && rest.front() == ':') {
      rest.remove_prefix(1);
      // An equals sign inside brackets belongs to the type. In `o: object({a=string}) = {a="x"}`
      // the first one is met at depth 2 and passed over, and the next, at depth 0, ends the type.
      int depth = 0;
      std::size_t j = 0;
      for (; j < rest.size(); ++j) {
        char c = rest[j];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == '=' && depth == 0) break;
      }
      if (j == rest.size()) return fail("missing \"=\"");
      ParsedType pt = ParseTypeText(Trim(rest.substr(0, j), true));
      if (pt.Error) return fail(*pt.Error);
      type = pt.Type;
      rest = rest.substr(j);
    }
    if (rest.empty() || rest.front() != '=') return fail("missing \"=\"");
    rest = Trim(rest.substr(1), true);

    value::MarkSet marks;
    // Marks are looked for only when the text ends in a closing brace, because object values end
    // that way too; the last `@{` then decides.
    if (!rest.empty() && rest.back() == '}') {
      std::size_t at = rest.rfind("@{");
      if (at != std::string_view::npos) {
        // The 3 covers the two characters of `@{` and the closing brace: `1 @{A, B}` has 9
        // characters with the marker at 2, so the list is the 4 characters `A, B`.
        std::string_view list = rest.substr(at + 2, rest.size() - at - 3);
        std::vector<value::Mark> ms;
        while (!Trim(list, true).empty()) {
          std::size_t comma = list.find(',');
          std::string_view m = Trim(list.substr(0, comma), true);
          if (m.empty()) return fail("empty mark name");
          ms.emplace_back(value::kValueMark, std::string(m));
          list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        marks = value::MarkSet(std::move(ms));
        // The marks are cut off before the value is examined, so `novalue @{A}` still matches
        // `novalue` below.
        rest = Trim(rest.substr(0, at), true);
      }
    }

    value::TypedValue v;
    // For `novalue`, `v` keeps its default-constructed state. The test after it wants a brace, a
    // blank or the end behind `unknown`, so a name such as `unknown_x` is still read as an
    // expression.
    if (rest == "novalue") {
      if (type) return fail("the no-value has no type");
    } else if (rest.substr(0, 7) == "unknown" &&
               (rest.size() == 7 || rest[7] == '{' || rest[7] == ' ')) {
      // The type goes straight into the unknown value, so this branch needs no conversion;
      // refinements are applied on top of it.
      v = value::UnknownVal(type ? *type : ValueType::Dynamic());
      std::string_view refs = Trim(rest.substr(7), true);
      if (!refs.empty()) {
        if (auto err = ApplyRefinements(refs, v)) return fail(*err);
      }
    } else {
      vs::ExpressionResult r = vs::ParseExpression(rest, kCaseFilename, vyr::kInitialPos);
      if (r.Diags.HasErrors()) return fail("bad expression: " + r.Diags.Error());
      // Built anew for each expression, so it holds the variables declared above this line and not
      // the one being declared.
      auto ctx = vyr::EvalContext::New(out.Vars, functions);
      vyr::ValueResult vr = r.Expr->Value(ctx.get());
      if (vr.Diags.HasErrors()) return fail("evaluation failed: " + vr.Diags.Error());
      v = std::move(vr.Value);
      if (type) {
        auto c = value::Convert(v, *type);
        if (!c) return fail("cannot convert to " + type->FriendlyName() + ": " + c.error().Text());
        v = std::move(c).value();
      }
    }
    // A later declaration of the same name replaces the earlier one. As the expression was
    // evaluated before this point, it can still refer to the value it replaces.
    out.Vars.insert_or_assign(std::move(name), v.WithMarks(marks));
  }
  return out;
}

namespace {

// Compares addresses, not contents. With a null root, a diagnostic that has a context is reported
// as `other`, since the walk stops at the null parent without comparing it.
std::string ContextRelation(const vyr::EvalContext* diagCtx, const vyr::EvalContext* root) {
  if (diagCtx == nullptr) return "none";
  if (diagCtx == root) return "given";
  // Starts at the parent because the context itself was compared above; a descendant at any depth
  // counts as a child.
  for (const vyr::EvalContext* p = diagCtx->Parent().get(); p != nullptr; p = p->Parent().get()) {
    if (p == root) return "child";
  }
  return "other";
}

// The context of the variables declared in `text` and the case functions.
CaseContext ContextFromVars(std::string_view text) {
  CaseContext out;
  // The same function map serves the declarations and the finished context, so the case's
  // expression can call whatever the variables could.
  const vyr::EvalContext::FunctionMap functions = CaseFunctions();
  EvalVars parsed = ParseEvalVars(text, functions);
  if (parsed.Error) {
    out.Error = *parsed.Error;
    return out;
  }
  out.Ctx = vyr::EvalContext::New(std::move(parsed.Vars), functions);
  return out;
}

}  // namespace

CaseContext MakeCaseContext(const CaseFile& file, std::string_view mode) {
  CaseContext out;
  const std::string prefix = "mode \"" + std::string(mode) + "\": ";
  bool noContext = false;
  bool noVars = false;
  // The assignment is intended: it stores the result of ParseArgs and tests whether it holds an
  // error.
  if ((out.Error = ParseArgs(file, {Flag("nocontext", noContext), Flag("novars", noVars)}))) {
    return out;
  }
  const Section* varsSection = file.Find("vars");
  // Both arguments rule out declared variables, so a vars section beside either is reported
  // instead of being ignored.
  if ((noContext || noVars) && varsSection != nullptr) {
    out.Error = prefix + "a vars section needs a context";
    return out;
  }
  // Leaves both Ctx and Error empty, so callers must accept a null context as a valid result.
  if (noContext) return out;
  // A missing section is read as empty text, which still gives a context, with the functions and
  // an empty set of variables.
  if (!noVars) return ContextFromVars(varsSection ? std::string_view(varsSection->Content) : "");
  // Passes nullopt, not an empty map, which keeps `novars` distinct from a case that merely
  // declares nothing.
  out.Ctx = vyr::EvalContext::New(std::nullopt, CaseFunctions());
  return out;
}

CaseContext VarsSectionContext(const CaseFile& file) {
  const Section* vars = file.Find("vars");
  // Without a section the context is null, unlike in MakeCaseContext, which then builds one with
  // functions only.
  return vars ? ContextFromVars(vars->Content) : CaseContext{};
}

void AppendEvalDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags,
                           const vyr::EvalContext* root) {
  // The callback supplies the extra text for each diagnostic and needs `root` only during this
  // call. The returned lines are moved into `out`, after whatever it already holds.
  for (std::string& l : FormatDiagnostics(diags, "", [root](const vyr::Diagnostic& d) {
         return "expression=" + (d.Expression ? FormatRange(d.Expression->Range()) : "none") +
                " evalcontext=" + ContextRelation(d.EvalContext.get(), root);
       })) {
    out.push_back(std::move(l));
  }
}

std::vector<std::string> FormatParseAndEvalDiagnostics(const vyr::Diagnostics& parseDiags,
                                                       const vyr::Diagnostics& evalDiags,
                                                       const vyr::EvalContext* root) {
  std::vector<std::string> out;
  // Once the parse had diagnostics, the second heading is written even if the evaluation had none,
  // so an empty list shows as a bare heading.
  if (!parseDiags.empty()) {
    out.push_back("parse diagnostics:");
    AppendEvalDiagnostics(out, parseDiags, root);
    out.push_back("evaluation diagnostics:");
  }
  AppendEvalDiagnostics(out, evalDiags, root);
  return out;
}

}  // namespace ovpolicy::casetest
