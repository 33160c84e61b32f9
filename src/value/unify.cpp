// Unification of types and the mismatch description (docs/value-library.md §6.6, §6.9).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "value/convert.h"
#include "value/convert_internal.h"
#include "value/number.h"
#include "value/text.h"

namespace ovpolicy::value {

namespace detail {

namespace {

// The unified type of the elements of compound types. Stored no-values (Nil positions) unify
// only as a whole equal type: no list, set or map holds one, and a position that holds one
// does not convert, so a Nil element type means there is no common type.
std::optional<ValueType> UnifyElementTypes(std::span<const ValueType> types) {
  std::optional<ValueType> t = UnifyTypes(types);
  // Rule 2 turns a column of Nil and Nil into Nil, so success alone is not enough here: without
  // this check a list, map or tuple would be built around a Nil element type.
  if (t && t->IsNil()) return std::nullopt;
  return t;
}

}  // namespace

// Tries the rules from the most specific to the most general and returns at the first that
// applies, so their order matters. Compound types recurse through UnifyElementTypes, one level
// down each time. Only types are compared here; whether the inputs can be converted to the result
// is settled later in UnifyWith.
std::optional<ValueType> UnifyTypes(std::span<const ValueType> types) {
  if (types.empty()) return std::nullopt;
  // Rule 2: all equal.
  bool allEqual = true;
  // A single type never enters the loop and is returned as it is, whatever its kind.
  for (std::size_t i = 1; i < types.size() && allEqual; ++i) {
    allEqual = types[i] == types[0];
  }
  // Equal types must leave before the kinds are counted, because that count refuses Nil and
  // capsules.
  if (allEqual) return types[0];
  // Rule 3: Dynamic wins.
  for (const ValueType& t : types) {
    // Looked for before the kinds are counted, so number, bool and Dynamic give Dynamic although
    // number and bool alone have no common type. A Dynamic inside a compound type is found by the
    // recursion instead.
    if (t.IsDynamic()) return ValueType::Dynamic();
  }
  // A type that does not end the loop adds to exactly one counter, so a counter equal to n means
  // all inputs are of that kind, and two counters summing to n mean a mixture of just those two.
  std::size_t lists = 0, sets = 0, maps = 0, tuples = 0, objects = 0, primitives = 0;
  bool anyString = false;
  for (const ValueType& t : types) {
    switch (t.Kind()) {
      case TypeKind::Bool:
      case TypeKind::Number: ++primitives; break;
      case TypeKind::String:
        ++primitives;
        anyString = true;
        break;
      case TypeKind::List: ++lists; break;
      case TypeKind::Set: ++sets; break;
      case TypeKind::Map: ++maps; break;
      case TypeKind::Tuple: ++tuples; break;
      case TypeKind::Object: ++objects; break;
      default:  // Nil and capsules unify only when all are equal
        return std::nullopt;
    }
  }
  const std::size_t n = types.size();
  // Rule 4: primitives; a string among them makes a string, number with bool does not unify.
  if (primitives == n) {
    if (anyString) return ValueType::String();
    return std::nullopt;
  }
  // Pools the element types of all inputs into one sequence and unifies it, for results that have
  // a single element type.
  auto unifyElements = [&](auto&& collect) -> std::optional<ValueType> {
    std::vector<ValueType> elems;
    for (const ValueType& t : types) collect(t, elems);
    if (elems.empty()) return std::nullopt;
    return UnifyElementTypes(elems);
  };
  // List of number with list of string pools number and string, which gives string and so a list
  // of string.
  if (lists == n || sets == n || maps == n) {
    std::optional<ValueType> e = unifyElements(
        [](const ValueType& t, std::vector<ValueType>& out) { out.push_back(t.ElementType()); });
    if (!e) return std::nullopt;
    return SameKind(types[0].Kind(), std::move(*e));
  }
  // Lists alone have already returned, so at least one tuple is present. Tuple lengths do not
  // matter: list of number with a tuple of string and bool pools number, string and bool, giving
  // list of string. Tuples without a list must not enter here, since they keep a type per position
  // below.
  if (lists > 0 && lists + tuples == n) {
    std::optional<ValueType> e = unifyElements([](const ValueType& t, std::vector<ValueType>& out) {
      if (t.IsList()) {
        out.push_back(t.ElementType());
      } else {
        for (const ValueType& x : t.TupleElementTypes()) out.push_back(x);
      }
    });
    if (!e) return std::nullopt;
    return ValueType::List(std::move(*e));
  }
  auto allAttributeTypes = [](const ValueType& t, std::vector<ValueType>& out) {
    if (t.IsMap()) {
      out.push_back(t.ElementType());
    } else {
      for (const Attribute& a : t.Attributes()) out.push_back(a.Type);
    }
  };
  // The counterpart for maps: attribute names play no part, only the attribute types are pooled
  // with the map's element types.
  if (maps > 0 && maps + objects == n) {
    std::optional<ValueType> e = unifyElements(allAttributeTypes);
    if (!e) return std::nullopt;
    return ValueType::Map(std::move(*e));
  }
  // Tuples unify column by column. For (number, bool) and (string, bool) the columns are number
  // with string, then bool with bool, so the result is (string, bool). One failing column fails
  // the whole.
  if (tuples == n) {
    std::size_t len = types[0].TupleElementTypes().size();
    for (const ValueType& t : types) {
      if (t.TupleElementTypes().size() != len) return std::nullopt;
    }
    std::vector<ValueType> result;
    result.reserve(len);
    // Reused for each position; the inner loop overwrites all n slots before the column is read.
    std::vector<ValueType> column(n);
    for (std::size_t i = 0; i < len; ++i) {
      for (std::size_t k = 0; k < n; ++k) column[k] = types[k].TupleElementTypes()[i];
      std::optional<ValueType> e = UnifyElementTypes(column);
      if (!e) return std::nullopt;
      result.push_back(std::move(*e));
    }
    return ValueType::Tuple(std::move(result));
  }
  if (objects == n) {
    std::span<const Attribute> first = types[0].Attributes();
    bool sameNames = true;
    // Names are compared index by index, which is what lets the merge below use one index i for
    // the same attribute in every input.
    for (const ValueType& t : types) {
      std::span<const Attribute> attrs = t.Attributes();
      if (attrs.size() != first.size()) {
        sameNames = false;
        break;
      }
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].Name != first[i].Name) {
          sameNames = false;
          break;
        }
      }
      if (!sameNames) break;
    }
    // Objects with different names can only meet as a map, so all their attribute types must share
    // one type: {a: number} and {b: string} give map of string, while {a: number} and {b: bool}
    // give nothing.
    if (!sameNames) {
      std::optional<ValueType> e = unifyElements(allAttributeTypes);
      if (!e) return std::nullopt;
      return ValueType::Map(std::move(*e));
    }
    std::vector<Attribute> result;
    std::vector<std::string> optional;
    std::vector<ValueType> column(n);
    for (std::size_t i = 0; i < first.size(); ++i) {
      // An attribute stays optional only if every input has it optional; one input that requires
      // it makes it required in the result.
      bool allOptional = true;
      for (std::size_t k = 0; k < n; ++k) {
        column[k] = types[k].Attributes()[i].Type;
        allOptional = allOptional && types[k].IsOptionalAttribute(first[i].Name);
      }
      std::optional<ValueType> e = UnifyElementTypes(column);
      if (!e) return std::nullopt;
      result.push_back({first[i].Name, std::move(*e)});
      if (allOptional) optional.push_back(first[i].Name);
    }
    if (optional.empty()) return ValueType::Object(std::move(result));
    Expected<ValueType> t = ValueType::ObjectWithOptional(std::move(result), std::move(optional));
    if (!t) return std::nullopt;
    return *t;
  }
  // Mixtures such as set with list, object with tuple or list with string end here.
  return std::nullopt;
}

}  // namespace detail

using detail::PlanConversion;
using detail::Safety;

namespace {

// Finds the common type first, then a conversion to it for each input. Conversions runs parallel
// to types, index for index, and one input without a conversion discards the whole result.
std::optional<Unification> UnifyWith(std::span<const ValueType> types, bool safeOnly) {
  std::optional<ValueType> t = detail::UnifyTypes(types);
  if (!t) return std::nullopt;
  Unification u{*t, {}};
  u.Conversions.reserve(types.size());
  for (const ValueType& in : types) {
    // The empty entry keeps the positions aligned and tells the caller that this input already has
    // the result type.
    if (in == u.Type) {
      u.Conversions.emplace_back(std::nullopt);
      continue;
    }
    std::optional<Conversion> c = MakeConversion(in, u.Type, safeOnly);
    if (!c) return std::nullopt;
    u.Conversions.push_back(std::move(c));
  }
  return u;
}

}  // namespace

// Gives no result when an input could reach the common type only by an unsafe conversion.
std::optional<Unification> Unify(std::span<const ValueType> types) {
  return UnifyWith(types, true);
}

std::optional<Unification> UnifyUnsafe(std::span<const ValueType> types) {
  return UnifyWith(types, false);
}

// Describes the first obstacle it finds, descending through tuples and objects and putting the
// path step before the inner text. Each recursion goes one level deeper into both types, so it
// ends.
std::string MismatchMessage(const ValueType& got, const ValueType& want) {
  if (got.IsTuple() && want.IsTuple()) {
    std::span<const ValueType> g = got.TupleElementTypes();
    std::span<const ValueType> w = want.TupleElementTypes();
    if (g.size() != w.size()) {
      return "a tuple of length " + std::to_string(w.size()) + " is required";
    }
    for (std::size_t i = 0; i < g.size(); ++i) {
      // Positions that have some conversion, even an unsafe one, are passed over. For (number,
      // list of string) against (number, string), index 0 passes and index 1 gives "element 1:
      // string required".
      if (PlanConversion(g[i], w[i]).Safety == Safety::None) {
        return ValuePath().Index(NumberIntVal(static_cast<std::int64_t>(i))).ErrorPhrase() + ": " +
               MismatchMessage(g[i], w[i]);
      }
    }
  } else if (got.IsObject() && want.IsObject()) {
    // Missing attributes are checked over the whole object before any attribute type, so a missing
    // one is reported ahead of a wrong type in an earlier attribute.
    for (const Attribute& a : want.Attributes()) {
      if (!got.HasAttribute(a.Name) && !want.IsOptionalAttribute(a.Name)) {
        return "attribute " + unicode::Quote(a.Name) + " is required";
      }
    }
    for (const Attribute& a : want.Attributes()) {
      const ValueType* have = got.AttributeType(a.Name);
      // A null here is an absent optional attribute, as an absent required one has already
      // returned.
      if (have != nullptr && PlanConversion(*have, a.Type).Safety == Safety::None) {
        return ValuePath().GetAttr(a.Name).ErrorPhrase() + ": " + MismatchMessage(*have, a.Type);
      }
    }
  }
  // Reached when the kinds differ, when the types are neither tuples nor objects, or when no
  // single position is to blame. Lists, sets and maps are not descended into; the whole wanted
  // type is named.
  return want.FriendlyNameForConstraint() + " required";
}

}  // namespace ovpolicy::value
