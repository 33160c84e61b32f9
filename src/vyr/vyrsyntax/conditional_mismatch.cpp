/*
 * Finds the first difference between two types by walking them side by side and puts it into
 * words. Describe and DescribeStructural call each other: the structural one looks inside types of
 * a matching kind and returns nothing when it has no finding there, and Describe then falls back
 * to naming the two types. Each level puts its own prefix before the text of the level below, so
 * the message reads from the outside in.
 */
#include "vyr/vyrsyntax/conditional_mismatch.h"

#include <optional>

#include "unicode/quote.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::ValueType;

// Null means that the object has no attribute of that name, which the callers report as an
// absence.
const ValueType* FindAttr(const ValueType& obj, const std::string& name) {
  for (const auto& a : obj.Attributes()) {
    if (a.Name == name) return &a.Type;
  }
  return nullptr;
}

// The finding for two object or two tuple types, or none when that case finds nothing.
std::optional<std::string> DescribeStructural(const ValueType& t, const ValueType& f, int depth);

std::string Describe(const ValueType& t, const ValueType& f, int depth) {
  // Types are bounded in depth by the value library, so the recursion is bounded too.
  if (auto found = DescribeStructural(t, f, depth)) return *found;
  std::string tn = t.FriendlyName();
  std::string fn = f.FriendlyName();
  // With equal names the usual sentence would say the same thing twice, so a general one takes its
  // place.
  if (tn == fn) {
    return "At least one deeply-nested attribute or element is not compatible across both the "
           "'true' and the 'false' value";
  }
  return "The 'true' value is " + tn + ", but the 'false' value is " + fn;
}

std::optional<std::string> DescribeStructural(const ValueType& t, const ValueType& f, int depth) {
  if (t.IsObject() && f.IsObject()) {
    // Attributes() is already in byte order of names.
    for (const auto& a : t.Attributes()) {
      // The first failing name ends the search. With a string `a` and a number `b` against a
      // number `a` and a bool `c`, the message is about the type of `a`, and neither `b` nor `c`
      // is mentioned.
      const ValueType* other = FindAttr(f, a.Name);
      if (other == nullptr) {
        return "The 'true' value includes object attribute " + unicode::Quote(a.Name) +
               ", which is absent in the 'false' value";
      }
      if (!(a.Type == *other)) {
        return "Type mismatch for object attribute " + unicode::Quote(a.Name) + ": " +
               Describe(a.Type, *other, depth + 1);
      }
    }
    // Reached only when each attribute of the true side has an equal partner, so just surplus
    // names are left to find.
    for (const auto& a : f.Attributes()) {
      if (FindAttr(t, a.Name) == nullptr) {
        return "The 'false' value includes object attribute " + unicode::Quote(a.Name) +
               ", which is absent in the 'true' value";
      }
    }
    return std::nullopt;
  }
  if (t.IsTuple() && f.IsTuple()) {
    auto te = t.TupleElementTypes();
    auto fe = f.TupleElementTypes();
    // Comparing lengths first keeps the index below valid for both lists.
    if (te.size() != fe.size()) {
      return "The 'true' tuple has length " + std::to_string(te.size()) +
             ", but the 'false' tuple has length " + std::to_string(fe.size());
    }
    for (std::size_t i = 0; i < te.size(); ++i) {
      if (!(te[i] == fe[i])) {
        return "Type mismatch for tuple element " + std::to_string(i) + ": " +
               Describe(te[i], fe[i], depth + 1);
      }
    }
    return std::nullopt;
  }
  const bool sameKind =
      (t.IsList() && f.IsList()) || (t.IsSet() && f.IsSet()) || (t.IsMap() && f.IsMap());
  if (sameKind) {
    const ValueType& te = t.ElementType();
    const ValueType& fe = f.ElementType();
    // Only element types that are both objects or both tuples are followed. A list of strings
    // against a list of numbers has no finding here, so Describe names the two list types instead.
    if ((te.IsObject() && fe.IsObject()) || (te.IsTuple() && fe.IsTuple())) {
      const char* kind = t.IsList() ? "list" : t.IsSet() ? "set" : "map";
      return std::string("Mismatched ") + kind + " element types: " + Describe(te, fe, depth + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string DescribeConditionalTypeMismatch(const ValueType& trueType, const ValueType& falseType) {
  return Describe(trueType, falseType, 0);
}

}  // namespace ovpolicy::vyr::vyrsyntax
