#include "vyr/ext/typeexpr/defaults.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/convert.h"
#include "value/refine.h"
#include "value/value.h"

namespace ovpolicy::vyr::ext::typeexpr {
namespace {

using value::TypedValue;
using value::ValueType;

/// The key of an element: a position in a sequence or a name in a map or object.
using ElementKey = std::variant<std::size_t, std::string>;

/// The child node for the element at `key`; the choice follows the node's type, not the
/// value's.
const Defaults* GetChild(const Defaults& d, const ElementKey& key) {
  std::string childKey;
  if (d.Type.IsTuple() && std::holds_alternative<std::size_t>(key)) {
    childKey = std::to_string(std::get<std::size_t>(key));
  } else if (d.Type.IsObject() && std::holds_alternative<std::string>(key)) {
    childKey = std::get<std::string>(key);
  }
  auto it = d.Children.find(childKey);
  return it == d.Children.end() ? nullptr : it->second.get();
}

/// Converts `elems` in place to their common type (conversions that can fail allowed); false,
/// leaving `elems` as they were, when there is none or a conversion fails.
bool Unify(std::vector<TypedValue>& elems) {
  std::vector<ValueType> types;
  types.reserve(elems.size());
  for (const TypedValue& e : elems) types.push_back(e.Type());
  std::optional<value::Unification> u = value::UnifyUnsafe(types);
  if (!u) return false;
  std::vector<TypedValue> converted;
  converted.reserve(elems.size());
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i < u->Conversions.size() && u->Conversions[i]) {
      auto c = (*u->Conversions[i])(elems[i]);
      if (!c) return false;
      converted.push_back(std::move(*c));
    } else {
      converted.push_back(elems[i]);
    }
  }
  elems = std::move(converted);
  return true;
}

TypedValue ApplyNode(const TypedValue& v, const Defaults& d);

/// Lists, sets and tuples: defaults applied element by element.
TypedValue ApplyAsSlice(const TypedValue& v, const Defaults& d) {
  std::vector<TypedValue> elems = v.AsValueSlice();
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (const Defaults* child = GetChild(d, ElementKey(i))) elems[i] = ApplyNode(elems[i], *child);
  }
  const ValueType& t = v.Type();
  if (t.IsTuple()) return value::TupleVal(std::move(elems)).value();
  if (elems.empty()) {
    return t.IsSet() ? value::SetValEmpty(t.ElementType()) : value::ListValEmpty(t.ElementType());
  }
  std::vector<TypedValue> unified = elems;
  if (Unify(unified)) {
    auto made = t.IsSet() ? value::SetVal(std::move(unified)) : value::ListVal(std::move(unified));
    if (made) return std::move(*made);
  }
  return value::TupleVal(std::move(elems)).value();
}

/// Maps and objects: defaults applied attribute by attribute, then the default values put in
/// place of absent and null attributes.
TypedValue ApplyAsMap(const TypedValue& v, const Defaults& d) {
  std::map<std::string, TypedValue> attrs;
  for (auto& [name, elem] : v.AsValueMap()) {
    const Defaults* child = GetChild(d, ElementKey(name));
    attrs.emplace(name, child != nullptr ? ApplyNode(elem, *child) : elem);
  }
  for (const auto& [name, def] : d.DefaultValues) {
    auto it = attrs.find(name);
    if (it == attrs.end() || it->second.IsNull()) {
      auto child = d.Children.find(name);
      TypedValue filled = child != d.Children.end() ? ApplyNode(def, *child->second) : def;
      attrs.insert_or_assign(name, std::move(filled));
      continue;
    }
    // A default that can never be null promises a non-null attribute.
    if (def.Range().DefinitelyNotNull() || (def.IsKnown() && !def.IsNull())) {
      if (!it->second.Type().IsDynamic()) it->second = value::RefineNotNull(it->second);
    }
  }
  std::vector<std::pair<std::string, TypedValue>> pairs(attrs.begin(), attrs.end());
  const ValueType& t = v.Type();
  if (t.IsObject()) return value::ObjectVal(std::move(pairs)).value();
  if (pairs.empty()) return value::MapValEmpty(t.ElementType());
  std::vector<TypedValue> elems;
  elems.reserve(pairs.size());
  for (const auto& [name, elem] : pairs) elems.push_back(elem);
  if (Unify(elems)) {
    std::vector<std::pair<std::string, TypedValue>> unified;
    unified.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) unified.emplace_back(pairs[i].first, elems[i]);
    if (auto made = value::MapVal(std::move(unified))) return std::move(*made);
  }
  return value::ObjectVal(std::move(pairs)).value();
}

TypedValue ApplyNode(const TypedValue& v, const Defaults& d) {
  if (!v.IsKnown() || v.IsNull()) return v;
  if (d.DefaultValues.empty() && d.Children.empty()) return v;
  auto [plain, marks] = v.Unmark();
  const ValueType& t = plain.Type();
  TypedValue result;
  if (t.IsList() || t.IsSet() || t.IsTuple()) {
    result = ApplyAsSlice(plain, d);
  } else if (t.IsObject() || t.IsMap()) {
    result = ApplyAsMap(plain, d);
  } else {
    result = plain;
  }
  return result.WithMarks(marks);
}

}  // namespace

TypedValue Defaults::Apply(const TypedValue& v) const { return ApplyNode(v, *this); }

}  // namespace ovpolicy::vyr::ext::typeexpr
