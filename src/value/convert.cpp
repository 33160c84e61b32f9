#include "value/convert.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/convert_internal.h"
#include "value/number.h"

namespace ovpolicy::value {

namespace detail {

namespace {

Safety Worse(Safety a, Safety b) {
  if (a == Safety::None || b == Safety::None) return Safety::None;
  if (a == Safety::Unsafe || b == Safety::Unsafe) return Safety::Unsafe;
  return Safety::Safe;
}

// Types that take no part when element types are unified: Dynamic positions adapt to the
// result, Nil positions (a stored no-value) fail at value level with their own text.
bool TakesNoPart(const ValueType& t) { return t.IsDynamic() || t.IsNil(); }

// Plans the conversion of a sequence of element types (tuple elements or object attributes)
// into one element type `to` of a list, set or map.
ConversionPlan PlanElementsInto(std::span<const ValueType> elems, const ValueType& to) {
  if (to.IsDynamic()) {
    std::vector<ValueType> taking;
    for (const ValueType& e : elems) {
      if (TakesNoPart(e)) continue;
      // Repeats of one type (the usual case) need to be unified only once.
      if (!taking.empty() && (e.SameNode(taking.back()) || e == taking.back())) continue;
      taking.push_back(e);
    }
    if (taking.empty()) return {Safety::Safe, ValueType::Dynamic()};
    std::optional<ValueType> u = UnifyTypes(taking);
    if (!u) return {};
    return {Safety::Safe, *u};
  }
  Safety safety = Safety::Safe;
  const bool keepResults = to.ContainsDynamic();
  std::vector<ValueType> results;
  const ValueType* previous = nullptr;
  for (const ValueType& e : elems) {
    // A repeat of the previous element type has the same plan.
    if (previous != nullptr && e.SameNode(*previous)) continue;
    previous = &e;
    ConversionPlan p = PlanConversion(e, to);
    safety = Worse(safety, p.Safety);
    if (safety == Safety::None) return {};
    if (keepResults && !TakesNoPart(e)) results.push_back(std::move(p.Result));
  }
  if (!to.ContainsDynamic() || results.empty()) return {safety, to.WithoutOptionalAttributes()};
  // Dynamic inside the element type: the elements keep their own types there, so they must
  // agree on one type.
  std::optional<ValueType> u = UnifyTypes(results);
  if (!u) return {};
  return {safety, *u};
}

}  // namespace

ConversionPlan PlanConversion(const ValueType& from, const ValueType& to) {
  if (to.IsNil()) return {};
  // A stored no-value (a Nil position inside a tuple or object) passes the type check; its
  // conversion fails with "a value is required" at its own path.
  if (from.IsNil()) return {Safety::Unsafe, to.WithoutOptionalAttributes()};
  if (from.ConformsTo(to)) return {Safety::Safe, from.WithoutOptionalAttributes()};
  if (from.IsDynamic()) return {Safety::Safe, to.WithoutOptionalAttributes()};
  switch (to.Kind()) {
    case TypeKind::String:
      if (from.Kind() == TypeKind::Number || from.Kind() == TypeKind::Bool) {
        return {Safety::Safe, to};
      }
      return {};
    case TypeKind::Number:
    case TypeKind::Bool:
      if (from.Kind() == TypeKind::String) return {Safety::Unsafe, to};
      return {};
    case TypeKind::List:
    case TypeKind::Set:
      if (from.IsList() || from.IsSet()) {
        ConversionPlan p = PlanConversion(from.ElementType(), to.ElementType());
        if (p.Safety == Safety::None) return {};
        return {p.Safety, SameKind(to.Kind(), std::move(p.Result))};
      }
      if (from.IsTuple()) {
        ConversionPlan p = PlanElementsInto(from.TupleElementTypes(), to.ElementType());
        if (p.Safety == Safety::None) return {};
        return {p.Safety, SameKind(to.Kind(), std::move(p.Result))};
      }
      return {};
    case TypeKind::Map:
      if (from.IsMap()) {
        ConversionPlan p = PlanConversion(from.ElementType(), to.ElementType());
        if (p.Safety == Safety::None) return {};
        return {p.Safety, ValueType::Map(std::move(p.Result))};
      }
      if (from.IsObject()) {
        std::vector<ValueType> elems;
        elems.reserve(from.Attributes().size());
        for (const Attribute& a : from.Attributes()) elems.push_back(a.Type);
        ConversionPlan p = PlanElementsInto(elems, to.ElementType());
        if (p.Safety == Safety::None) return {};
        return {p.Safety, ValueType::Map(std::move(p.Result))};
      }
      return {};
    case TypeKind::Tuple: {
      std::span<const ValueType> want = to.TupleElementTypes();
      std::vector<ValueType> results;
      results.reserve(want.size());
      Safety safety = Safety::Safe;
      if (from.IsTuple()) {
        std::span<const ValueType> have = from.TupleElementTypes();
        if (have.size() != want.size()) return {};
        for (std::size_t i = 0; i < want.size(); ++i) {
          ConversionPlan p = PlanConversion(have[i], want[i]);
          safety = Worse(safety, p.Safety);
          if (safety == Safety::None) return {};
          results.push_back(std::move(p.Result));
        }
        return {safety, ValueType::Tuple(std::move(results))};
      }
      if (from.IsList() || from.IsSet()) {
        // The length is checked per value, so this is never safe.
        for (const ValueType& w : want) {
          ConversionPlan p = PlanConversion(from.ElementType(), w);
          if (p.Safety == Safety::None) return {};
          results.push_back(std::move(p.Result));
        }
        return {Safety::Unsafe, ValueType::Tuple(std::move(results))};
      }
      return {};
    }
    case TypeKind::Object: {
      if (!from.IsObject() && !from.IsMap()) return {};
      Safety safety = from.IsMap() ? Safety::Unsafe : Safety::Safe;
      std::vector<Attribute> results;
      results.reserve(to.Attributes().size());
      for (const Attribute& a : to.Attributes()) {
        const ValueType* have = from.IsMap() ? &from.ElementType() : from.AttributeType(a.Name);
        if (have == nullptr) {
          // Missing: null when optional; a required one fails for every known value.
          if (!to.IsOptionalAttribute(a.Name)) safety = Worse(safety, Safety::Unsafe);
          results.push_back({a.Name, a.Type.WithoutOptionalAttributes()});
          continue;
        }
        ConversionPlan p = PlanConversion(*have, a.Type);
        safety = Worse(safety, p.Safety);
        if (safety == Safety::None) return {};
        results.push_back({a.Name, std::move(p.Result)});
      }
      return {safety, ValueType::Object(std::move(results))};
    }
    default: return {};
  }
}

}  // namespace detail

using detail::ConversionPlan;
using detail::PlanConversion;
using detail::Safety;

std::optional<Conversion> MakeConversion(const ValueType& from, const ValueType& to,
                                         bool safeOnly) {
  ConversionPlan p = PlanConversion(from, to);
  if (p.Safety == Safety::None) return std::nullopt;
  if (safeOnly && p.Safety != Safety::Safe) return std::nullopt;
  return Conversion(from, to, p.Safety == Safety::Safe);
}

std::optional<Conversion> GetConversion(const ValueType& from, const ValueType& to) {
  return MakeConversion(from, to, true);
}

std::optional<Conversion> GetConversionUnsafe(const ValueType& from, const ValueType& to) {
  return MakeConversion(from, to, false);
}

Expected<TypedValue, ConvertError> Conversion::operator()(const TypedValue& v) const {
  // The lookup already found the conversion for `from_`; other values are checked afresh.
  bool planned = !v.IsNoValue() && (v.Type().SameNode(from_) || v.Type() == from_);
  return detail::ConvertValue(v, to_, planned);
}

Expected<TypedValue, ConvertError> Convert(const TypedValue& v, const ValueType& to) {
  return detail::ConvertValue(v, to, false);
}

}  // namespace ovpolicy::value
