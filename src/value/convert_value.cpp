// Value-level conversion (docs/value-library.md §6.1-§6.5): walks the value, converting element
// by element.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "value/convert_internal.h"
#include "value/refine.h"
#include "value/text.h"
#include "value/value.h"
#include "value/value_node.h"

namespace ovpolicy::value::detail {

namespace {

using Result = Expected<TypedValue, ConvertError>;

// One step of the path to the element being converted, kept on the stack; the `ValuePath`
// is built only when an error needs it.
struct Frame {
  enum class Kind : std::uint8_t { Attr, Num, Str, Elem };
  const Frame* parent;
  Kind kind;
  bool hidden;  // the key lies inside a marked value: written as a bare `element`
  std::int64_t num;
  std::string_view str;
  const TypedValue* elem;
};

ValuePath BuildPath(const Frame* at) {
  std::vector<const Frame*> chain;
  for (const Frame* f = at; f != nullptr; f = f->parent) chain.push_back(f);
  ValuePath p;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Frame& f = **it;
    if (f.kind == Frame::Kind::Attr) {
      p = p.GetAttr(std::string(f.str));
      continue;
    }
    TypedValue key = f.kind == Frame::Kind::Num   ? NumberIntVal(f.num)
                     : f.kind == Frame::Kind::Str ? StringVal(f.str)
                                                  : *f.elem;
    p = f.hidden ? p.IndexHidden(std::move(key)) : p.Index(std::move(key));
  }
  return p;
}

ConvertError Fail(ConvertErrorKind kind, std::string message, const Frame* at) {
  return ConvertError(kind, std::move(message), BuildPath(at));
}

ConvertError NoConversion(const ValueType& to, const Frame* at) {
  return Fail(ConvertErrorKind::NoConversion, to.FriendlyNameForConstraint() + " required", at);
}

Frame IndexFrame(const Frame* parent, bool hidden, std::int64_t i) {
  return Frame{parent, Frame::Kind::Num, hidden, i, {}, nullptr};
}
Frame KeyFrame(const Frame* parent, bool hidden, std::string_view k) {
  return Frame{parent, Frame::Kind::Str, hidden, 0, k, nullptr};
}
// A set element is keyed by the element itself, which texts write as a bare `element`.
Frame ElemFrame(const Frame* parent, const TypedValue* e) {
  return Frame{parent, Frame::Kind::Elem, true, 0, {}, e};
}
Frame AttrFrame(const Frame* parent, std::string_view name) {
  return Frame{parent, Frame::Kind::Attr, false, 0, name, nullptr};
}

Result ConvertAt(const TypedValue& v, const ValueType& to, const Frame* at, bool inMarked,
                 bool planned);

// The unknown of `result` for an unknown `v` of type `from` (docs/value-library.md §5.2, rule 9).
TypedValue UnknownResult(const TypedValue& v, const ValueType& from, const ValueType& result) {
  TypedValue u = UnknownVal(result);
  if (!result.IsDynamic() && !from.IsDynamic()) {
    ValueRange r = v.Range();
    RefinementBuilder b = u.Refine();
    if (r.DefinitelyNotNull()) b.NotNull();
    bool sameCollection = (from.IsList() && result.IsList()) || (from.IsSet() && result.IsSet()) ||
                          (from.IsMap() && result.IsMap()) || (from.IsSet() && result.IsList());
    if (sameCollection) {
      b.CollectionLengthLowerBound(r.LengthLowerBound());
      b.CollectionLengthUpperBound(r.LengthUpperBound());
    } else if (from.IsList() && result.IsSet()) {
      b.CollectionLengthLowerBound(std::min<std::int64_t>(r.LengthLowerBound(), 1));
      b.CollectionLengthUpperBound(r.LengthUpperBound());
    }
    Expected<TypedValue> refined = b.Build();
    if (refined) u = *refined;
  }
  return u.WithMarks(v.Marks());
}

bool EqualsAsciiFold(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

Result PrimitiveFromString(const TypedValue& c, const ValueType& to, const Frame* at) {
  std::string_view s = c.AsString();
  if (to.Kind() == TypeKind::Number) {
    Expected<Number> n = Number::ParseWithInfinity(s);
    if (!n) return Fail(ConvertErrorKind::BadValue, "a number is required", at);
    return NumberVal(*n);
  }
  if (s == "true" || s == "1") return True();
  if (s == "false" || s == "0") return False();
  if (EqualsAsciiFold(s, "true")) {
    return Fail(ConvertErrorKind::BadValue,
                "a bool is required; to convert from string, use lowercase \"true\"", at);
  }
  if (EqualsAsciiFold(s, "false")) {
    return Fail(ConvertErrorKind::BadValue,
                "a bool is required; to convert from string, use lowercase \"false\"", at);
  }
  return Fail(ConvertErrorKind::BadValue, "a bool is required", at);
}

Result Built(Expected<TypedValue> v, const Frame* at) {
  if (!v) return Fail(ConvertErrorKind::BadValue, v.error().Message(), at);
  return std::move(*v);
}

Result BuildCollection(TypeKind kind, std::vector<TypedValue> elems, const ValueType& emptyElem,
                       const Frame* at) {
  if (elems.empty()) {
    return kind == TypeKind::List ? ListValEmpty(emptyElem) : SetValEmpty(emptyElem);
  }
  return Built(kind == TypeKind::List ? ListVal(std::move(elems)) : SetVal(std::move(elems)), at);
}

// list or set → list or set: element by element, then merged for a set.
[[gnu::noinline]] Result FromListOrSet(const TypedValue& c, const ValueType& to, const Frame* at,
                                       bool marked) {
  const ValueType& elemTo = to.ElementType();
  std::vector<TypedValue> out;
  out.reserve(static_cast<std::size_t>(c.LengthInt()));
  const bool set = c.Type().IsSet();
  std::int64_t i = 0;
  for (const Element& e : c.Elements()) {
    Frame f = set ? ElemFrame(at, &e.Key) : IndexFrame(at, marked, i);
    Result r = ConvertAt(e.Value, elemTo, &f, marked, true);
    if (!r) return r;
    out.push_back(std::move(r).value());
    ++i;
  }
  ValueType emptyElem;
  if (out.empty()) emptyElem = PlanConversion(c.Type(), to).Result.ElementType();
  return BuildCollection(to.Kind(), std::move(out), emptyElem, at);
}

// map → map: element by element.
[[gnu::noinline]] Result FromMap(const TypedValue& c, const ValueType& to, const Frame* at,
                                 bool marked) {
  const ValueType& elemTo = to.ElementType();
  std::vector<std::pair<std::string, TypedValue>> out;
  out.reserve(static_cast<std::size_t>(c.LengthInt()));
  for (const Element& e : c.Elements()) {
    std::string_view key = e.Key.AsString();
    Frame f = KeyFrame(at, marked, key);
    Result r = ConvertAt(e.Value, elemTo, &f, marked, true);
    if (!r) return r;
    out.emplace_back(key, std::move(r).value());
  }
  if (out.empty()) return MapValEmpty(PlanConversion(c.Type(), to).Result.ElementType());
  return Built(MapVal(std::move(out)), at);
}

// The element type that the elements of a tuple or object unify to for a Dynamic target
// element type (docs/value-library.md §6.8): elements of the dynamic type take no part.
[[gnu::noinline]] Expected<ValueType, ConvertError> UnifiedElementType(
    const std::vector<TypedValue>& elems, const Frame* at) {
  std::vector<ValueType> types;
  for (const TypedValue& e : elems) {
    const ValueType& t = e.Type();
    if (t.IsDynamic()) continue;
    // Repeats of one type (the usual case) need to be unified only once.
    if (!types.empty() && (t.SameNode(types.back()) || t == types.back())) continue;
    types.push_back(t);
  }
  if (types.empty()) return ValueType::Dynamic();
  std::optional<ValueType> u = UnifyTypes(types);
  if (!u) return Fail(ConvertErrorKind::BadValue, std::string(kSameTypeRequired), at);
  return std::move(*u);
}

Frame StructureFrame(const Frame* at, bool object, bool marked,
                     const std::vector<std::string>& names, std::size_t i) {
  return object ? AttrFrame(at, names[i]) : IndexFrame(at, marked, static_cast<std::int64_t>(i));
}

// Dynamic positions inside a target element type keep each element's own type there; the
// converted elements must still agree on one type. `taking[i]` is false for elements that
// were of the dynamic type and so take no part.
[[gnu::noinline]] std::optional<ConvertError> AgreeOnOneType(
    std::vector<TypedValue>& out, const std::vector<bool>& taking, const Frame* at, bool object,
    bool marked, const std::vector<std::string>& names) {
  bool allSame = true;
  for (const TypedValue& r : out) allSame = allSame && r.Type() == out[0].Type();
  if (allSame) return std::nullopt;
  std::vector<ValueType> types;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (taking[i]) types.push_back(out[i].Type());
  }
  std::optional<ValueType> u;
  if (!types.empty()) u = UnifyTypes(types);
  if (!u) return Fail(ConvertErrorKind::BadValue, std::string(kSameTypeRequired), at);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Frame f = StructureFrame(at, object, marked, names, i);
    Result r = ConvertAt(out[i], *u, &f, marked, false);
    if (!r) return r.error();
    out[i] = std::move(r).value();
  }
  return std::nullopt;
}

// Builds the list, set or map of converted tuple elements or object attributes.
[[gnu::noinline]] Result FinishStructure(const ValueType& to, std::vector<TypedValue> out,
                                         std::vector<std::string> names, const Frame* at) {
  const ValueType& elemTo = to.ElementType();
  ValueType emptyElem =
      elemTo.IsDynamic() ? ValueType::Dynamic() : elemTo.WithoutOptionalAttributes();
  if (!to.IsMap()) return BuildCollection(to.Kind(), std::move(out), emptyElem, at);
  if (out.empty()) return MapValEmpty(emptyElem);
  std::vector<std::pair<std::string, TypedValue>> pairs;
  pairs.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    pairs.emplace_back(std::move(names[i]), std::move(out[i]));
  }
  return Built(MapVal(std::move(pairs)), at);
}

// tuple → list or set, object → map: each element converted to the element type, or, for a
// Dynamic element type, to the unification of the element types
// (docs/value-library.md §6.2, §6.8).
[[gnu::noinline]] Result FromStructure(const TypedValue& c, const ValueType& to, const Frame* at,
                                       bool marked) {
  const bool object = c.Type().IsObject();
  const ValueType& elemTo = to.ElementType();
  std::vector<std::string> names;
  std::vector<TypedValue> elems;
  if (c.IsMarked()) {
    for (const Element& e : c.Elements()) {
      if (object) names.emplace_back(e.Key.AsString());
      elems.push_back(e.Value);
    }
  } else if (object) {
    // Unmarked: the attributes and elements as stored, without building element keys.
    const Pairs& pairs = PairsOf(c);
    names.reserve(pairs.size());
    elems.reserve(pairs.size());
    for (const auto& [name, v] : pairs) {
      names.push_back(name);
      elems.push_back(v);
    }
  } else {
    elems = ElementsOf(c);
  }
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (elems[i].IsNoValue()) {
      Frame f = StructureFrame(at, object, marked, names, i);
      return Fail(ConvertErrorKind::NoValue, std::string(kValueRequired), &f);
    }
  }
  ValueType target = elemTo;
  if (elemTo.IsDynamic()) {
    Expected<ValueType, ConvertError> u = UnifiedElementType(elems, at);
    if (!u) return u.error();
    target = std::move(u).value();
  }
  const bool nestedDynamic = elemTo.ContainsDynamic() && !elemTo.IsDynamic();
  std::vector<bool> taking;
  if (nestedDynamic) {
    for (const TypedValue& e : elems) taking.push_back(!e.Type().IsDynamic());
  }
  std::vector<TypedValue> out;
  out.reserve(elems.size());
  const bool planned = !elemTo.IsDynamic();
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (elems[i].Type().ConformsTo(target)) {
      out.push_back(std::move(elems[i]));
      continue;
    }
    Frame f = StructureFrame(at, object, marked, names, i);
    Result r = ConvertAt(elems[i], target, &f, marked, planned);
    if (!r) return r;
    out.push_back(std::move(r).value());
  }
  if (nestedDynamic && !out.empty()) {
    if (std::optional<ConvertError> e = AgreeOnOneType(out, taking, at, object, marked, names)) {
      return *e;
    }
  }
  return FinishStructure(to, std::move(out), std::move(names), at);
}

// tuple, list or set → tuple: position by position (sets in set order).
[[gnu::noinline]] Result ToTuple(const TypedValue& c, const ValueType& to, const Frame* at,
                                 bool marked) {
  std::span<const ValueType> want = to.TupleElementTypes();
  const ValueType& from = c.Type();
  if (!from.IsTuple() && c.LengthInt() != static_cast<std::int64_t>(want.size())) {
    return Fail(ConvertErrorKind::Length,
                "a tuple of length " + std::to_string(want.size()) + " is required", at);
  }
  const bool set = from.IsSet();
  std::vector<TypedValue> out;
  out.reserve(want.size());
  std::size_t i = 0;
  for (const Element& e : c.Elements()) {
    Frame f = set ? ElemFrame(at, &e.Key) : IndexFrame(at, marked, static_cast<std::int64_t>(i));
    Result r = ConvertAt(e.Value, want[i], &f, marked, true);
    if (!r) return r;
    out.push_back(std::move(r).value());
    ++i;
  }
  if (out.empty()) return EmptyTupleVal();
  return Built(TupleVal(std::move(out)), at);
}

// object or map → object: each attribute of the target, missing optional ones as null.
[[gnu::noinline]] Result ToObject(const TypedValue& c, const ValueType& to, const Frame* at,
                                  bool marked) {
  const bool fromMap = c.Type().IsMap();
  std::vector<std::pair<std::string, TypedValue>> out;
  out.reserve(to.Attributes().size());
  for (const Attribute& a : to.Attributes()) {
    TypedValue elem;
    bool present;
    if (fromMap) {
      TypedValue key = StringVal(a.Name);
      present = c.HasIndex(key).True();
      if (present) elem = c.Index(key);
    } else {
      present = c.Type().HasAttribute(a.Name);
      if (present) elem = c.GetAttr(a.Name);
    }
    if (!present) {
      if (!to.IsOptionalAttribute(a.Name)) {
        return Fail(ConvertErrorKind::Missing,
                    "attribute " + unicode::Quote(a.Name) + " is required", at);
      }
      out.emplace_back(a.Name, NullVal(a.Type));
      continue;
    }
    Frame f = fromMap ? KeyFrame(at, marked, a.Name) : AttrFrame(at, a.Name);
    Result r = ConvertAt(elem, a.Type, &f, marked, true);
    if (!r) return r;
    out.emplace_back(a.Name, std::move(r).value());
  }
  if (out.empty()) return EmptyObjectVal();
  return Built(ObjectVal(std::move(out)), at);
}

// A known, non-null, unmarked primitive `c` converted to the primitive type `to`.
[[gnu::noinline]] Result ConvertPrimitive(const TypedValue& c, const ValueType& to,
                                          const Frame* at) {
  const ValueType& from = c.Type();
  if (to.Kind() == TypeKind::String) {
    if (from.Kind() == TypeKind::Number) return StringVal(c.AsNumber().ToDecimalString());
    if (from.Kind() == TypeKind::Bool) return StringVal(c.AsBool() ? "true" : "false");
  } else if (from.Kind() == TypeKind::String) {
    return PrimitiveFromString(c, to, at);
  }
  return NoConversion(to, at);
}

// A known, non-null, unmarked value `c` whose type has a conversion to `to`. Kept small:
// it sits on the stack once per nesting level.
Result ConvertKnown(const TypedValue& c, const ValueType& to, const Frame* at, bool marked) {
  const ValueType& from = c.Type();
  switch (to.Kind()) {
    case TypeKind::String:
    case TypeKind::Number:
    case TypeKind::Bool: return ConvertPrimitive(c, to, at);
    case TypeKind::List:
    case TypeKind::Set:
      if (from.IsList() || from.IsSet()) return FromListOrSet(c, to, at, marked);
      if (from.IsTuple()) return FromStructure(c, to, at, marked);
      break;
    case TypeKind::Map:
      if (from.IsMap()) return FromMap(c, to, at, marked);
      if (from.IsObject()) return FromStructure(c, to, at, marked);
      break;
    case TypeKind::Tuple:
      if (from.IsTuple() || from.IsList() || from.IsSet()) return ToTuple(c, to, at, marked);
      break;
    case TypeKind::Object:
      if (from.IsObject() || from.IsMap()) return ToObject(c, to, at, marked);
      break;
    default: break;
  }
  return NoConversion(to, at);
}

// The conversion is known to exist only after this check; a ready error otherwise.
[[gnu::noinline]] std::optional<ConvertError> CheckTypes(const ValueType& from, const ValueType& to,
                                                         const Frame* at) {
  if (PlanConversion(from, to).Safety == Safety::None) return NoConversion(to, at);
  return std::nullopt;
}

// A null or unknown `v` of a type that converts to `to`.
[[gnu::noinline]] TypedValue ConvertNullOrUnknown(const TypedValue& v, const ValueType& to) {
  const ValueType& from = v.Type();
  ValueType result = PlanConversion(from, to).Result;
  if (!v.IsKnown()) return UnknownResult(v, from, result);
  return NullVal(result).WithMarks(v.Marks());
}

// A known, non-null value with top-level marks: converted without them, then re-marked.
[[gnu::noinline]] Result ConvertMarked(const TypedValue& v, const ValueType& to, const Frame* at) {
  auto [content, marks] = v.Unmark();
  Result r = ConvertKnown(content, to, at, true);
  if (!r) return r;
  return std::move(r).value().WithMarks(marks);
}

[[gnu::noinline]] ConvertError NoValueError(const Frame* at) {
  return Fail(ConvertErrorKind::NoValue, std::string(kValueRequired), at);
}

// A known, non-null, unmarked tuple whose element types all conform to the primitive
// element type of the list `to`: the list of the same elements, or none when `v` is another
// case. The conversion's plan is safe then and the elements agree on that one type, so the
// checks of the general road are skipped.
[[gnu::noinline]] std::optional<TypedValue> TupleAsPrimitiveList(const TypedValue& v,
                                                                 const ValueType& to) {
  const ValueType& from = v.Type();
  if (!from.IsTuple() || !to.IsList() || !v.IsKnown() || v.IsNull() || v.IsMarked()) {
    return std::nullopt;
  }
  const ValueType& elemTo = to.ElementType();
  if (!elemTo.IsPrimitive()) return std::nullopt;
  std::span<const ValueType> types = from.TupleElementTypes();
  if (types.empty()) return std::nullopt;
  for (const ValueType& t : types) {
    if (!t.ConformsTo(elemTo)) return std::nullopt;
  }
  // A list of a primitive type is its own type without optional markers.
  return MakeContent(to, std::vector<TypedValue>(ElementsOf(v)));
}

Result ConvertAt(const TypedValue& v, const ValueType& to, const Frame* at, bool inMarked,
                 bool planned) {
  if (v.IsNoValue()) return NoValueError(at);
  const ValueType& from = v.Type();
  if (from.ConformsTo(to)) return v;
  if (std::optional<TypedValue> list = TupleAsPrimitiveList(v, to)) return *std::move(list);
  if (!planned) {
    if (std::optional<ConvertError> e = CheckTypes(from, to, at)) return *e;
  }
  if (!v.IsKnown() || v.IsNull()) return ConvertNullOrUnknown(v, to);
  if (v.IsMarked()) return ConvertMarked(v, to, at);
  return ConvertKnown(v, to, at, inMarked);
}

}  // namespace

Expected<TypedValue, ConvertError> ConvertValue(const TypedValue& v, const ValueType& to,
                                                bool planned) {
  return ConvertAt(v, to, nullptr, false, planned);
}

}  // namespace ovpolicy::value::detail
