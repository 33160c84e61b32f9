/*
 * Renders expressions, bodies and traversals as compact text. In Dumper, Expr and Node alternate:
 * Node spells one node and calls Expr for its children, and Expr adds the range, so ranges are
 * written in one place except for the inner operations of a chain. Values inside literals and
 * index steps are spelled by ValueText and KeyText. Bodies are walked recursively, each with a
 * Dumper of its own, and their lines are collected in one shared vector.
 */
#include "vyr/vyrsyntax/dump.h"

#include "unicode/quote.h"
#include "value/number.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The absent, unknown and null cases are settled before the content is read, since those have no
// content to print. Marks are taken off first, so a marked string prints just like a plain one.
// Values of types other than string, number and bool show only their type name.
std::string ValueText(const value::TypedValue& v) {
  if (v.IsNoValue()) return "novalue";
  if (!v.IsKnown()) return "unknown(" + v.Type().FriendlyName() + ")";
  if (v.IsNull()) return "null(" + v.Type().FriendlyName() + ")";
  const value::TypedValue plain = v.Unmark().first;
  const value::ValueType& t = plain.Type();
  if (t == value::ValueType::String()) return "string " + unicode::Quote(plain.AsString());
  if (t == value::ValueType::Number()) return "number " + plain.AsNumber().ToDecimalString();
  if (t == value::ValueType::Bool()) return plain.AsBool() ? "bool true" : "bool false";
  return t.FriendlyName();
}

// Strings are quoted and numbers are not, so the keys "0" and 0 stay distinct in the output. A
// bool, a null or an unknown of a definite type gets the longer form of ValueText.
std::string KeyText(const value::TypedValue& key) {
  if (!key.IsKnown() && key.Type().IsDynamic()) return "?";
  if (key.IsKnown() && !key.IsNull()) {
    const value::TypedValue plain = key.Unmark().first;
    if (plain.Type() == value::ValueType::String()) return unicode::Quote(plain.AsString());
    if (plain.Type() == value::ValueType::Number()) return plain.AsNumber().ToDecimalString();
  }
  return ValueText(key);
}

// Steps after the root: " .b [0]" for Scope and Rel nodes (each step preceded by a space).
std::string StepsText(const vyr::Traversal& t, bool skipRoot) {
  std::string out;
  for (std::size_t i = skipRoot ? 1 : 0; i < t.size(); ++i) {
    const vyr::Traverser& s = t[i];
    // The test on `i` matters when the root is skipped: the first step then starts with a space
    // and can follow the root name directly, as in "a .b [0]". Without skipping, the first step
    // has no space before it.
    if (!out.empty() || i > 0) out += ' ';
    if (const auto* a = s.AsAttr()) {
      out += '.';
      out += a->Name;
    } else if (const auto* x = s.AsIndex()) {
      out += '[';
      out += KeyText(x->Key);
      out += ']';
    } else if (s.AsSplat() != nullptr) {
      out += "[*]";
    } else if (const auto* r = s.AsRoot()) {
      out += r->Name;
    }
  }
  return out;
}

class Dumper {
 public:
  explicit Dumper(const RangeFormatter& ranges) : ranges_(ranges) {}

  // Children must be written through this method and not through Node, or their ranges would be
  // missing.
  std::string Expr(const Expression& e) {
    std::string out = Node(e);
    if (ranges_) out += " range " + ranges_(e.Range());
    return out;
  }

 private:
  std::string List(const ExprList& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += Expr(*items[i]);
    }
    return out;
  }

  // "Bin(op, LHS, RHS)" along the left spine of an operator chain, in a loop: the chain may be
  // far longer than any nesting.
  std::string Chain(const BinaryOpExpr& top) {
    // Holds the operations from the top one down to the innermost, following left operands only. A
    // chain inside a right operand gets its own spine through Expr.
    std::vector<const BinaryOpExpr*> spine{&top};
    while (const BinaryOpExpr* inner = BinaryOpExpr::As(*spine.back()->LHS)) spine.push_back(inner);
    std::string out;
    // The openings are written from the outside in, and the loop below closes them from the inside
    // out. For a + b - c, grouped to the left, this gives "Bin(-, Bin(+, ", then Scope(a), then ",
    // Scope(b))" and at last ", Scope(c))".
    for (const BinaryOpExpr* n : spine) out.append("Bin(").append(n->Op->Symbol).append(", ");
    out += Expr(*spine.back()->LHS);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      // The range of the top operation is left to the Expr call that led here; adding it in this
      // loop would print it twice.
      out.append(", ").append(Expr(*(*it)->RHS)).append(")");
      // Every operation but the top one is a left operand, which carries its range.
      if (ranges_ && *it != &top) out.append(" range ").append(ranges_((*it)->Range()));
    }
    return out;
  }

  // Tries one class after another and returns at the first match. A class that is not listed ends
  // as "?", so a new node class needs a branch here to show up in dumps.
  std::string Node(const Expression& e) {
    if (const auto* n = dynamic_cast<const LiteralValueExpr*>(&e))
      return "Lit(" + ValueText(n->Val) + ")";
    if (const auto* n = dynamic_cast<const ScopeTraversalExpr*>(&e)) {
      const vyr::Traversal t = n->Traversal();
      // The root name is asked for only when the traversal has one; a relative traversal shows "?"
      // in its place.
      std::string out = "Scope(" + (t.IsRelative() ? std::string("?") : t.RootName().str());
      std::string steps = StepsText(t, true);
      if (!steps.empty()) out += steps;
      return out + ")";
    }
    if (const auto* n = dynamic_cast<const RelativeTraversalExpr*>(&e)) {
      return "Rel(" + Expr(*n->Source) + ", " + StepsText(n->Traversal(), false) + ")";
    }
    if (const auto* n = dynamic_cast<const ParenthesesExpr*>(&e))
      return "Paren(" + Expr(*n->Expression) + ")";
    if (const auto* n = dynamic_cast<const IndexExpr*>(&e)) {
      return "Index(" + Expr(*n->Collection) + ", " + Expr(*n->Key) + ")";
    }
    if (const auto* n = dynamic_cast<const SplatExpr*>(&e)) {
      return "Splat(" + Expr(*n->Source) + ", " + Expr(*n->Each) + ")";
    }
    if (dynamic_cast<const AnonSymbolExpr*>(&e) != nullptr) return "Anon";
    if (dynamic_cast<const ExprSyntaxError*>(&e) != nullptr) return "Err";
    if (const auto* n = dynamic_cast<const UnaryOpExpr*>(&e)) {
      return "Unary(" + std::string(n->Op->Symbol) + ", " + Expr(*n->Val) + ")";
    }
    if (const auto* n = BinaryOpExpr::As(e)) return Chain(*n);
    if (const auto* n = dynamic_cast<const ConditionalExpr*>(&e)) {
      return "Cond(" + Expr(*n->Condition) + ", " + Expr(*n->TrueResult) + ", " +
             Expr(*n->FalseResult) + ")";
    }
    if (const auto* n = dynamic_cast<const FunctionCallExpr*>(&e)) {
      // The brackets set the arguments apart from the flag: f(x...) gives Call("f", [Scope(x)],
      // expand=true).
      return "Call(" + unicode::Quote(n->Name) + ", [" + List(n->Args) +
             "], expand=" + (n->ExpandFinal ? "true" : "false") + ")";
    }
    if (const auto* n = dynamic_cast<const TupleConsExpr*>(&e))
      return "Tuple[" + List(n->Exprs) + "]";
    if (const auto* n = dynamic_cast<const ObjectConsExpr*>(&e)) {
      std::string out = "Object{";
      for (std::size_t i = 0; i < n->Items.size(); ++i) {
        if (i > 0) out += ", ";
        out += Expr(*n->Items[i].KeyExpr) + " = " + Expr(*n->Items[i].ValueExpr);
      }
      return out + "}";
    }
    if (const auto* n = dynamic_cast<const ObjectConsKeyExpr*>(&e)) {
      // The exclamation mark keeps two keys apart that wrap the same expression but differ in
      // ForceNonLiteral.
      return std::string(n->ForceNonLiteral ? "Key!(" : "Key(") + Expr(*n->Wrapped) + ")";
    }
    if (const auto* n = dynamic_cast<const ForExpr*>(&e)) {
      // The presence of a key expression decides between braces and brackets, at both ends. {for
      // k, v in m : k => v... if c} becomes "For{k, v in Scope(m) : Scope(k) => Scope(v)... if
      // Scope(c)}".
      std::string out = "For";
      out += n->KeyExpr ? "{" : "[";
      if (!n->KeyVar.empty()) out += n->KeyVar + ", ";
      out += n->ValVar + " in " + Expr(*n->CollExpr) + " : ";
      if (n->KeyExpr) out += Expr(*n->KeyExpr) + " => ";
      out += Expr(*n->ValExpr);
      if (n->Group) out += "...";
      if (n->CondExpr) out += " if " + Expr(*n->CondExpr);
      out += n->KeyExpr ? "}" : "]";
      return out;
    }
    if (const auto* n = dynamic_cast<const TemplateExpr*>(&e))
      return "Template[" + List(n->Parts) + "]";
    if (const auto* n = dynamic_cast<const TemplateWrapExpr*>(&e))
      return "Wrap(" + Expr(*n->Wrapped) + ")";
    if (const auto* n = dynamic_cast<const TemplateJoinExpr*>(&e))
      return "Join(" + Expr(*n->Tuple) + ")";
    return "?";
  }

  // Held by reference, so the formatter must outlive the Dumper.
  const RangeFormatter& ranges_;
};

// Writes the attributes of a body before its blocks, whatever their order in the source. Lines go
// straight into the shared vector, so a nested body lands between the opening and closing lines of
// its block.
void DumpBodyInto(const Body& body, const RangeFormatter& ranges, const std::string& indent,
                  std::vector<std::string>& out) {
  Dumper d(ranges);
  for (const auto& [name, attr] : body.Items().Attributes.Items) {
    std::string line = indent + name;
    // This range covers the whole attribute and stands before the equals sign; that of the
    // expression follows its tree.
    if (ranges) line += " range " + ranges(attr->SrcRange());
    out.push_back(line + " = " + d.Expr(*attr->Expr));
  }
  for (const auto& block : body.Items().Blocks.Items) {
    std::string line = indent + block->Type;
    for (const auto& label : block->Labels) {
      line += ' ';
      line += unicode::Quote(label);
    }
    // Two ranges are given, since that of the block and that of its body are separate.
    if (ranges)
      line += " range " + ranges(block->Range()) + " body " + ranges(block->Body->SrcRange());
    out.push_back(line + " {");
    DumpBodyInto(*block->Body, ranges, indent + "  ", out);
    std::string close = indent;
    close += '}';
    out.push_back(std::move(close));
  }
}

}  // namespace

std::string DumpExpression(const Expression& expr, const RangeFormatter& ranges) {
  return Dumper(ranges).Expr(expr);
}

std::vector<std::string> DumpBody(const Body& body, const RangeFormatter& ranges) {
  std::vector<std::string> out;
  DumpBodyInto(body, ranges, "", out);
  return out;
}

std::string DumpTraversal(const vyr::Traversal& t) {
  std::string out;
  for (const auto& s : t) {
    if (const auto* r = s.AsRoot()) {
      out += r->Name;
    } else if (const auto* a = s.AsAttr()) {
      out += '.';
      out += a->Name;
    } else if (const auto* x = s.AsIndex()) {
      out += '[';
      out += KeyText(x->Key);
      out += ']';
    } else {
      // Takes in whatever step is not a root, an attribute or an index, without asking whether it
      // is a splat.
      out += "[*]";
    }
  }
  return out;
}

}  // namespace ovpolicy::vyr::vyrsyntax
