// Walk and Transform, and the debug form of values.

#include "unicode/quote.h"
#include "value/text.h"
#include "value/value.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::Content;
using detail::ElementsOf;
using detail::PairsOf;

namespace {

// The key of element i of a known collection content, as iteration yields it.
TypedValue KeyOf(const TypedValue& c, std::size_t i) {
  // A set element is its own key, so the path step holds the element itself, while a list or tuple
  // element is keyed by its position as a number: the second element of a list gets 1.
  const ValueType& t = c.Type();
  if (t.IsSet()) return ElementsOf(c)[i];
  return NumberIntVal(static_cast<std::int64_t>(i));
}

// Goes parent first: visit sees a value before its children, and returning false skips only what
// lies below that value, so its siblings are still visited.
void WalkAt(const ValuePath& path, const TypedValue& v,
            const std::function<bool(const ValuePath&, const TypedValue&)>& visit) {
  if (!visit(path, v)) return;
  // Unknown, null and non-iterable values have been visited by now and have no children to enter.
  if (!v.IsKnown() || v.IsNull() || !v.Type().CanIterate()) return;
  const TypedValue& c = Content(v);
  const auto& elems = ElementsOf(c);
  // Both loops run for any collection, so ElementsOf must accept a map or object, and PairsOf a
  // list, set or tuple.
  for (std::size_t i = 0; i < elems.size(); ++i) WalkAt(path.Index(KeyOf(c, i)), elems[i], visit);
  for (const auto& p : PairsOf(c)) {
    ValuePath next = c.Type().IsObject() ? path.GetAttr(p.first) : path.Index(StringVal(p.first));
    WalkAt(next, p.second, visit);
  }
}

// Goes children first: leaf gets a container only after it has been rebuilt from its transformed
// children. What leaf returns is not walked again.
Expected<TypedValue> TransformAt(
    const ValuePath& path, const TypedValue& v,
    const std::function<TypedValue(const ValuePath&, const TypedValue&)>& leaf) {
  if (!v.IsKnown() || v.IsNull() || !v.Type().CanIterate()) return leaf(path, v);
  // The container's own marks come off for the rebuild and go back on before leaf sees it.
  // Dropping that last step would lose them.
  auto [top, marks] = v.Unmark();
  const ValueType& t = top.Type();
  Expected<TypedValue> rebuilt = TypedValue();
  if (t.IsMap() || t.IsObject()) {
    std::vector<std::pair<std::string, TypedValue>> pairs;
    for (const auto& p : PairsOf(top)) {
      ValuePath next = t.IsObject() ? path.GetAttr(p.first) : path.Index(StringVal(p.first));
      Expected<TypedValue> e = TransformAt(next, p.second, leaf);
      // The first failing child ends the whole transform, and its error goes up unchanged.
      if (!e) return e;
      pairs.emplace_back(p.first, std::move(e).value());
    }
    if (t.IsObject()) {
      rebuilt = ObjectVal(std::move(pairs));
    } else if (pairs.empty()) {
      // MapVal is given only the pairs, so an empty map has to take its element type from the old
      // type. Empty lists and sets below do the same.
      rebuilt = MapValEmpty(t.ElementType());
    } else {
      rebuilt = MapVal(std::move(pairs));
    }
  } else {
    std::vector<TypedValue> elems;
    const auto& src = ElementsOf(top);
    for (std::size_t i = 0; i < src.size(); ++i) {
      // The path is built from the old element, so in a set leaf is told the key from before the
      // change.
      Expected<TypedValue> e = TransformAt(path.Index(KeyOf(top, i)), src[i], leaf);
      if (!e) return e;
      elems.push_back(std::move(e).value());
    }
    if (t.IsTuple()) {
      rebuilt = TupleVal(std::move(elems));
    } else if (elems.empty()) {
      rebuilt = t.IsList() ? ListValEmpty(t.ElementType()) : SetValEmpty(t.ElementType());
    } else {
      rebuilt = t.IsList() ? ListVal(std::move(elems)) : SetVal(std::move(elems));
    }
  }
  // A failed rebuild is returned before leaf is called for this container.
  if (!rebuilt) return rebuilt;
  return leaf(path, rebuilt->WithMarks(marks));
}

}  // namespace

void Walk(const TypedValue& v,
          const std::function<bool(const ValuePath&, const TypedValue&)>& visit) {
  WalkAt(ValuePath(), v, visit);
}

Expected<TypedValue> Transform(
    const TypedValue& v,
    const std::function<TypedValue(const ValuePath&, const TypedValue&)>& leaf) {
  return TransformAt(ValuePath(), v, leaf);
}

namespace {

void Debug(const TypedValue& v, std::string& out) {
  // Tested first, before the value is unmarked or asked for its type.
  if (v.IsNoValue()) {
    out += "novalue";
    return;
  }
  auto [top, marks] = v.Unmark();
  const ValueType& t = top.Type();
  if (!top.IsKnown()) {
    out += "unknown(" + t.DebugString() + ")";
    // Each known limit of the unknown value is added as a suffix. A "[" opens an inclusive bound
    // and a "(" an exclusive one, so an inclusive lower bound of 3 reads ".Min[3]".
    ValueRange r = top.Range();
    if (r.DefinitelyNotNull()) out += ".NotNull()";
    if (r.NumberLowerBound().Present) {
      out += (r.NumberLowerBound().Inclusive ? ".Min[" : ".Min(") +
             r.NumberLowerBound().Value.ToDecimalString() + "]";
    }
    if (r.NumberUpperBound().Present) {
      out += (r.NumberUpperBound().Inclusive ? ".Max[" : ".Max(") +
             r.NumberUpperBound().Value.ToDecimalString() + "]";
    }
    // A lower length of 0 and an upper length of INT64_MAX set no limit, so neither is printed.
    if (r.LengthLowerBound() != 0) out += ".MinLen(" + std::to_string(r.LengthLowerBound()) + ")";
    if (r.LengthUpperBound() != INT64_MAX) {
      out += ".MaxLen(" + std::to_string(r.LengthUpperBound()) + ")";
    }
    if (!r.StringPrefix().empty()) out += ".Prefix(" + unicode::Quote(r.StringPrefix()) + ")";
  } else if (top.IsNull()) {
    out += "null(" + t.DebugString() + ")";
  } else {
    switch (t.Kind()) {
      case TypeKind::Bool: out += top.AsBool() ? "true" : "false"; break;
      case TypeKind::Number: out += top.AsNumber().ToDecimalString(); break;
      case TypeKind::String: out += unicode::Quote(top.AsString()); break;
      case TypeKind::Capsule:
        out += t.CapsuleTypeOf()->ValueLiteral(top.EncapsulatedValue());
        break;
      case TypeKind::Map:
      case TypeKind::Object: {
        // A map is led by its type and an object by a bare "{", which keeps the two apart in the
        // output.
        out += t.IsMap() ? t.DebugString() + "{" : "{";
        bool first = true;
        for (const auto& p : PairsOf(top)) {
          if (!first) out += ", ";
          first = false;
          out += unicode::Quote(p.first) + ": ";
          Debug(p.second, out);
        }
        out += "}";
        break;
      }
      // Lists, sets and tuples end up here; lists and sets print their type before "[", tuples
      // just the word.
      default: {
        out += t.IsTuple() ? "tuple[" : t.DebugString() + "[";
        bool first = true;
        for (const TypedValue& e : ElementsOf(top)) {
          if (!first) out += ", ";
          first = false;
          Debug(e, out);
        }
        out += "]";
        break;
      }
    }
  }
  // Marks follow the text of the value they belong to. For a marked element inside a list they
  // therefore stand before the next comma, not after the closing bracket.
  for (const Mark& m : marks.Items()) out += ".Mark(" + m.DebugString() + ")";
}

}  // namespace

std::string TypedValue::DebugString() const {
  std::string out;
  Debug(*this, out);
  return out;
}

}  // namespace ovpolicy::value
