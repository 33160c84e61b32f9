/*
 * Reads one element or attribute out of a value, or explains in a single error diagnostic why that
 * can't be done. Both entry points test for null first, then branch on the type, so a type that
 * can't be read into fails even when the value is unknown. Indexing converts the key before the
 * lookup, to a number for lists and tuples and to a string for maps and objects.
 */
#include "vyr/index.h"

#include <optional>
#include <string>
#include <utility>

#include "unicode/nfc.h"
#include "unicode/quote.h"
#include "value/convert.h"
#include "value/number.h"
#include "value/value.h"

namespace ovpolicy::vyr {
namespace {

using value::TypedValue;
using value::ValueType;

// No final period: callers add either a period or a colon and the reason.
constexpr std::string_view kNoElement =
    "The given key does not identify an element in this collection value";

ValueResult Fail(const Range* subject, std::string summary, std::string detail) {
  ValueResult r{value::DynamicVal(), {}};
  r.Diags.Append(MakeDiagnostic(DiagError, std::move(summary), std::move(detail),
                                subject ? std::optional<Range>(*subject) : std::nullopt));
  return r;
}

ValueResult Ok(TypedValue v) { return ValueResult{std::move(v), {}}; }

ValueResult InvalidIndex(const Range* subject, std::string detail) {
  return Fail(subject, "Invalid index", std::move(detail));
}

// The detail for a list or tuple key that names no element.
std::string SequenceMissDetail(const TypedValue& collection, const TypedValue& key) {
  std::string detail = std::string(kNoElement) + ".";
  if (!key.IsKnown() || key.IsNull()) return detail;
  const value::Number n = key.Unmark().first.AsNumber();
  // An infinity is no fraction: it falls through to the sign and length checks.
  if (!n.IsWhole() && !n.IsInfinite()) {
    return std::string(kNoElement) +
           ": indexing a sequence requires a whole number, but the given index has a fractional "
           "part.";
  }
  if (n.Sign() < 0) {
    return std::string(kNoElement) + ": a negative number is not a valid index for a sequence.";
  }
  const TypedValue length = collection.Length();
  // A marked collection has a marked length. A message based on it would give away something about
  // the marked content, so the general detail is used.
  if (!length.IsKnown() || length.IsMarked()) return detail;
  const value::Number len = length.AsNumber();
  // With three elements, 3, 7 and positive infinity all end here. An empty collection has its own
  // wording for them.
  if (n.Compare(len) >= 0) {
    if (len.Sign() == 0) {
      return std::string(kNoElement) + ": the collection has no elements.";
    }
    return std::string(kNoElement) +
           ": the given index is greater than or equal to the length of the collection.";
  }
  return detail;
}

ValueResult IndexSequenceOrMap(const TypedValue& c, const TypedValue& k, const Range* subject) {
  const ValueType& type = c.Type();
  const ValueType& keyType = type.IsMap() ? ValueType::String() : ValueType::Number();
  // A list reads "1" and 1 both as the number 1, a map reads both as the string "1". A key that
  // can't be converted, such as a bool for a list, fails with the converter's text.
  auto converted = value::Convert(k, keyType);
  if (!converted) {
    return InvalidIndex(subject, std::string(kNoElement) + ": " + converted.error().Text() + ".");
  }
  const TypedValue& key = *converted;
  // Only the yes-or-no answer loses its marks, as it just picks a branch. The read below gets the
  // marked collection and key, so the element carries the marks of both.
  const TypedValue has = c.HasIndex(key).Unmark().first;
  if (!has.IsKnown()) {
    // Tuple elements can differ in type, so an undecided position has no single type; lists and
    // maps have one. The key's marks are not added here.
    if (type.IsTuple()) return Ok(value::DynamicVal().WithMarks(c.Marks()));
    return Ok(value::UnknownVal(type.ElementType()).WithMarks(c.Marks()));
  }
  if (has.True()) return Ok(c.Index(key));
  // The key is text by now, so a fraction or a negative number is just a missing name.
  if (type.IsMap()) return InvalidIndex(subject, std::string(kNoElement) + ".");
  return InvalidIndex(subject, SequenceMissDetail(c, key));
}

ValueResult IndexObject(const TypedValue& c, const TypedValue& k, const Range* subject) {
  // Noted before the conversion, after which a number key looks like any other string.
  const bool numberKey = k.Type().Kind() == value::TypeKind::Number;
  auto converted = value::Convert(k, ValueType::String());
  if (!converted) {
    return InvalidIndex(subject, std::string(kNoElement) + ": " + converted.error().Text() + ".");
  }
  const TypedValue& key = *converted;
  // An unknown key has no text to look up. For an unknown object, a name its type lacks is not
  // reported here, unlike in GetAttr.
  if (!c.IsKnown() || !key.IsKnown()) return Ok(value::DynamicVal().WithMarks(c.Marks()));
  auto [plainKey, keyMarks] = key.Unmark();
  std::string_view name = plainKey.AsString();
  if (c.Type().HasAttribute(name)) {
    // The key decided which attribute is read, so its marks go onto the result, as they do
    // for list, tuple and map elements.
    return Ok(c.GetAttr(name).WithMarks(keyMarks));
  }
  std::string detail = std::string(kNoElement) + ".";
  if (numberKey)
    detail += " An object only supports looking up attributes by name, not by numeric index.";
  return InvalidIndex(subject, std::move(detail));
}

}  // namespace

ValueResult Index(const TypedValue& collection, const TypedValue& key, const Range* subject) {
  if (collection.IsNull()) {
    return Fail(subject, "Attempt to index null value",
                "This value is null, so it does not have any indices.");
  }
  // Both null checks precede the dynamic one; a null of dynamic type would otherwise pass as an
  // unknown.
  if (key.IsNull()) return InvalidIndex(subject, "Can't use a null value as an indexing key.");
  const ValueType& type = collection.Type();
  // Tested before the collection's kind, so a dynamic key gives an unknown even on a set or a
  // string.
  if (key.Type().IsDynamic() || type.IsDynamic()) {
    return Ok(value::DynamicVal().WithMarks(collection.Marks()));
  }
  if (type.IsList() || type.IsTuple() || type.IsMap()) {
    return IndexSequenceOrMap(collection, key, subject);
  }
  if (type.IsObject()) return IndexObject(collection, key, subject);
  if (type.IsSet()) {
    return InvalidIndex(subject,
                        "Elements of a set are identified only by their value and don't have any "
                        "separate index or key to select with, so it's only possible to perform "
                        "operations across all elements of the set.");
  }
  return InvalidIndex(subject, "This value does not have any indices.");
}

ValueResult GetAttr(const TypedValue& v, std::string_view name, const Range* subject) {
  if (v.IsNull()) {
    return Fail(subject, "Attempt to get attribute from null value",
                "This value is null, so it does not have any attributes.");
  }
  const ValueType& type = v.Type();
  if (type.IsObject()) {
    // The lookup uses the type alone, so a missing name is an error on unknown objects too.
    if (const ValueType* attrType = type.AttributeType(name)) {
      if (!v.IsKnown()) return Ok(value::UnknownVal(*attrType).WithMarks(v.Marks()));
      return Ok(v.GetAttr(name));
    }
    return Fail(subject, "Unsupported attribute",
                "This object does not have an attribute named " + unicode::Quote(name) + ".");
  }
  if (type.IsMap()) {
    if (!v.IsKnown()) return Ok(value::UnknownVal(type.ElementType()).WithMarks(v.Marks()));
    // NFC lets "e" plus a combining accent find a key stored as the single accented letter. The
    // message below quotes the name as passed.
    const TypedValue key = value::StringVal(unicode::Nfc(name));
    if (v.HasIndex(key).Unmark().first.True()) return Ok(v.Index(key));
    return Fail(subject, "Missing map element",
                "This map does not have an element with the key " + unicode::Quote(name) + ".");
  }
  if (type.IsDynamic()) return Ok(value::DynamicVal().WithMarks(v.Marks()));

  std::string detail;
  // Only the type counts from here on, so unknown lists and sets get the same hints as known ones.
  if (type.IsList() && type.ElementType().IsObject()) {
    if (type.ElementType().HasAttribute(name)) {
      detail = "Can't access attributes on a list of objects. Did you mean to access attribute " +
               unicode::Quote(name) +
               " for a specific element of the list, or across all elements of the list?";
    } else {
      detail =
          "Can't access attributes on a list of objects. Did you mean to access an attribute for "
          "a specific element of the list, or across all elements of the list?";
    }
  } else if (type.IsSet() && type.ElementType().IsObject()) {
    detail =
        "Can't access attributes on a set of objects. Did you mean to access an attribute across "
        "all elements of the set?";
  } else if (type.IsPrimitive()) {
    detail = "Can't access attributes on a primitive-typed value (" + type.FriendlyName() + ").";
  } else {
    detail = "This value does not have any attributes.";
  }
  return Fail(subject, "Unsupported attribute", std::move(detail));
}

}  // namespace ovpolicy::vyr
