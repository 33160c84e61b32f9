/*
 * Builds one-line texts for values and types by appending to a single string. FormatValue and
 * FormatType start the recursion: AppendValue calls itself for elements and AppendType for the
 * types it must spell out, while names, refinements and marks have helpers of their own. A value's
 * marks are taken off first and written last, after whatever form the value itself took. The tests
 * compare these texts byte for byte, so a change in spacing or order shows up there.
 */
#include "casetest/value_print.h"

#include <cstdint>
#include <limits>

#include "casetest/escape.h"
#include "value/refine.h"

namespace ovpolicy::casetest {
namespace {

using value::TypedValue;
using value::ValueType;

// Quoting names that are not plain keeps a space, `=` or comma inside a name from reading as part
// of the syntax around it.
void AppendName(std::string& out, std::string_view name) {
  if (IsPlainName(name)) {
    out += name;
  } else {
    out += QuoteBytes(name);
  }
}

// Recurses into element and attribute types. Each case returns by itself and there is no default,
// so a kind without a case would append nothing.
void AppendType(std::string& out, const ValueType& t) {
  switch (t.Kind()) {
    case value::TypeKind::Nil: out += "nil"; return;
    case value::TypeKind::Bool: out += "bool"; return;
    case value::TypeKind::Number: out += "number"; return;
    case value::TypeKind::String: out += "string"; return;
    case value::TypeKind::Dynamic: out += "dynamic"; return;
    case value::TypeKind::List:
    case value::TypeKind::Set:
    case value::TypeKind::Map:
      out += t.IsList() ? "list(" : t.IsSet() ? "set(" : "map(";
      AppendType(out, t.ElementType());
      out += ')';
      return;
    case value::TypeKind::Tuple: {
      out += "tuple([";
      bool first = true;
      for (const ValueType& e : t.TupleElementTypes()) {
        if (!first) out += ", ";
        first = false;
        AppendType(out, e);
      }
      out += "])";
      return;
    }
    case value::TypeKind::Object: {
      out += "object({";
      bool first = true;
      for (const value::Attribute& a : t.Attributes()) {
        if (!first) out += ", ";
        first = false;
        AppendName(out, a.Name);
        out += '=';
        // The wrapper goes round the type and not the name: an optional string `a` becomes
        // `a=optional(string)`.
        const bool opt = t.IsOptionalAttribute(a.Name);
        if (opt) out += "optional(";
        AppendType(out, a.Type);
        if (opt) out += ')';
      }
      out += "})";
      return;
    }
    case value::TypeKind::Capsule: out += t.CapsuleTypeOf()->TypeLiteral(); return;
  }
}

void AppendMarks(std::string& out, const value::MarkSet& marks) {
  if (marks.empty()) return;
  out += "@{";
  bool first = true;
  for (const value::Mark& m : marks.Items()) {
    if (!first) out += ", ";
    first = false;
    // Kinds are compared by address, so only marks made with the kValueMark object itself print
    // their plain text; others print their debug form.
    out += &m.Kind() == &value::kValueMark ? m.Text() : m.DebugString();
  }
  out += '}';
}

void AppendRefinements(std::string& out, const TypedValue& v) {
  const value::ValueRange r = v.Range();
  // Collected apart from `out` so that a value with no refinements gets no braces at all.
  std::string parts;
  auto add = [&](const std::string& p) {
    if (!parts.empty()) parts += ", ";
    parts += p;
  };
  if (r.DefinitelyNotNull()) add("notnull");
  const value::NumberBound lo = r.NumberLowerBound();
  if (lo.Present) {
    add("lower " + lo.Value.ToDecimalString() + (lo.Inclusive ? " incl" : " excl"));
  }
  const value::NumberBound hi = r.NumberUpperBound();
  if (hi.Present) {
    add("upper " + hi.Value.ToDecimalString() + (hi.Inclusive ? " incl" : " excl"));
  }
  const std::int64_t ll = r.LengthLowerBound();
  const std::int64_t lu = r.LengthUpperBound();
  // The largest int64 stands for no upper bound. Bounds 0 and that maximum print nothing, 2 and
  // that maximum print `len 2..`, and 0 and 3 print `len 0..3`.
  if (ll > 0 || lu < std::numeric_limits<std::int64_t>::max()) {
    std::string len = "len " + std::to_string(ll) + "..";
    if (lu < std::numeric_limits<std::int64_t>::max()) len += std::to_string(lu);
    add(len);
  }
  if (!r.StringPrefix().empty()) add("prefix " + QuoteBytes(r.StringPrefix()));
  if (!parts.empty()) out += "{" + parts + "}";
}

void AppendValue(std::string& out, const TypedValue& marked) {
  // Handled before the value's type is asked for; this form carries neither a type nor marks.
  if (marked.IsNoValue()) {
    out += "novalue";
    return;
  }
  // Takes off the marks of this level only. Those on elements stay with them and are written by
  // the recursive calls, next to the element they belong to.
  auto [v, marks] = marked.Unmark();
  const ValueType& t = v.Type();
  // Whether the value is known is settled before null is tested, and both before the switch, whose
  // cases read the actual content.
  if (!v.IsKnown()) {
    out += "unknown(";
    AppendType(out, t);
    out += ')';
    AppendRefinements(out, v);
  } else if (v.IsNull()) {
    out += "null(";
    AppendType(out, t);
    out += ')';
  } else {
    switch (t.Kind()) {
      case value::TypeKind::Bool: out += v.AsBool() ? "bool true" : "bool false"; break;
      case value::TypeKind::Number: out += "number " + v.AsNumber().ToDecimalString(); break;
      case value::TypeKind::String: out += "string " + QuoteBytes(v.AsString()); break;
      case value::TypeKind::List:
      case value::TypeKind::Set:
      case value::TypeKind::Tuple: {
        if (t.IsTuple()) {
          out += "tuple";
        } else {
          out += t.IsList() ? "list(" : "set(";
          // The element type is written even when there are elements, so empty lists of different
          // types still differ: `list(number)[]` and `list(string)[]`. A tuple leaves it out, as
          // its elements each show their own kind.
          AppendType(out, t.ElementType());
          out += ')';
        }
        out += '[';
        bool first = true;
        for (const value::Element& e : v.Elements()) {
          if (!first) out += ", ";
          first = false;
          AppendValue(out, e.Value);
        }
        out += ']';
        break;
      }
      case value::TypeKind::Map:
      case value::TypeKind::Object: {
        if (t.IsMap()) {
          out += "map(";
          AppendType(out, t.ElementType());
          out += ')';
        } else {
          out += "object";
        }
        out += '{';
        bool first = true;
        for (const value::Element& e : v.Elements()) {
          if (!first) out += ", ";
          first = false;
          // Map keys and attribute names both arrive as string values in the element's key, so one
          // loop serves both kinds.
          AppendName(out, e.Key.AsString());
          out += " = ";
          AppendValue(out, e.Value);
        }
        out += '}';
        break;
      }
      case value::TypeKind::Capsule:
        out += t.CapsuleTypeOf()->ValueLiteral(v.EncapsulatedValue());
        break;
      // No known, non-null content can be printed for these two kinds, so the text names the type
      // inside `invalid(...)`.
      case value::TypeKind::Nil:
      case value::TypeKind::Dynamic:
        out += "invalid(";
        AppendType(out, t);
        out += ')';
        break;
    }
  }
  AppendMarks(out, marks);
}

}  // namespace

// Explicit ASCII ranges keep the answer independent of the locale and refuse bytes above 127.
// Digits and `-` are accepted after the first byte only: `k-1` is plain, `1a` is not.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(name[0])) return false;
  for (char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

std::string FormatType(const ValueType& type) {
  std::string out;
  AppendType(out, type);
  return out;
}

std::string FormatValue(const TypedValue& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

}  // namespace ovpolicy::casetest
