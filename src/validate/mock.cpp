/*
 * Fits a mock's attribute values to provider schema types and reports what does not fit. Fit
 * classifies the value first, returns it at once when every version's type takes it as it is, and
 * otherwise fits it version by version, reusing a clean fit where two types treat the value alike,
 * then merges the findings. PrepareMockValue handles nulls, unknowns and marks, then hands known
 * values to fitKnown, whose per-kind helpers call PrepareMockValue again for nested values. A fit
 * with errors yields the original value, so callers must read the diagnostics along with the
 * value.
 */
#include "validate/mock.h"

#include <span>
#include <string_view>
#include <utility>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/format.h"
#include "validate/validator.h"
#include "value/attrs_in_place.h"
#include "value/value.h"

namespace ovpolicy::validate {

namespace {

namespace pd = policy::diagnostics;
using value::TypedValue;
using value::ValuePath;
using value::ValueType;

constexpr std::string_view kUnknownAttr = "Unknown resource mock attribute";
constexpr std::string_view kUnknownAttrDetail =
    "Attribute %q is not defined by the provider schema.";

// The text of `p` as details quote it: "attrs" for the top-level value.
std::string detailPath(const ValuePath& p) { return p.empty() ? "attrs" : PathString(p); }

// Uses PathString rather than detailPath because callers pass a path that ends in the offending
// attribute, so it cannot be empty.
vyr::DiagnosticPtr unknownAttribute(const ValuePath& p, const vyr::Range& r) {
  return MockDiagnostic(std::string(kUnknownAttr), pd::Sprintf(kUnknownAttrDetail, PathString(p)),
                        p, r);
}

// `v` unchanged with `diags`.
MockFit unchanged(const TypedValue& v, vyr::Diagnostics diags) { return {v, std::move(diags)}; }

// Rejects the value as a whole at `p`: one finding about the two types, with nothing said of the
// elements.
MockFit mismatch(const TypedValue& v, const ValueType& s, const ValuePath& p, const vyr::Range& r) {
  vyr::Diagnostics d;
  d.Append(MockTypeDiagnostic(v.Type(), s, p, r));
  return {v, std::move(d)};
}

// Whether `v` fits the primitive schema type `s` as it is, without a diagnostic: a known,
// unmarked value of exactly that type (what PrepareMockValue would give back unchanged).
bool fitsAsIs(const TypedValue& v, const ValueType& s) {
  return s.IsPrimitive() && v.IsKnown() && !v.IsMarked() && !v.IsNull() && v.Type() == s;
}

// The attribute of `attrs` (sorted by name) named `name`, looked for from `at` on; `at` is left
// at the first attribute not before `name`, where a search for a later name resumes.
const value::Attribute* seekAttribute(std::span<const value::Attribute> attrs, std::size_t& at,
                                      std::string_view name) {
  for (; at < attrs.size(); ++at) {
    const int c = std::string_view(attrs[at].Name).compare(name);
    if (c == 0) return &attrs[at];
    if (c > 0) break;
  }
  return nullptr;
}

// Whether the object `v` fits the object type `s` as it is: every attribute of `v` is one of
// `s` with a value that fits as is and, `inside` a value, no attribute of `s` is missing. Both
// types list their attributes in byte order of names, so one merge finds each pair.
bool objectFitsAsIs(const TypedValue& v, const ValueType& s, bool inside) {
  const ValueType& vt = v.Type();
  if (!vt.IsObject()) return false;
  const std::span<const value::Attribute> have = vt.Attributes();
  const std::span<const value::Attribute> want = s.Attributes();
  // Inside a collection a missing attribute would have to be added as a null, so differing counts
  // already rule out an unchanged object.
  if (inside && have.size() != want.size()) return false;
  // The stored attributes, in the order of the type's: each value is read beside its name.
  const auto stored = value::AttrsInPlace(v);
  std::size_t j = 0;
  for (std::size_t k = 0; k < have.size(); ++k) {
    const value::Attribute& a = have[k];
    const std::size_t before = j;
    const value::Attribute* w = seekAttribute(want, j, a.Name);
    // A null `w` is an attribute the schema lacks. A moved `j` means schema attributes were
    // skipped: with a, b, c wanted and a, c held, the search for c moves `j` from 1 to 2, which is
    // acceptable at the top level but not inside.
    if (w == nullptr || (inside && j != before)) return false;
    // Reads by position when the stored name agrees with the type's name at `k`, and falls back to
    // a lookup by name otherwise.
    const TypedValue* el =
        k < stored.size() && stored[k].first == a.Name ? &stored[k].second : v.AttrInPlace(a.Name);
    if (el == nullptr || !fitsAsIs(*el, w->Type)) return false;
    ++j;
  }
  return true;
}

// `fitObject` of an object that does not fit as it is: attribute by attribute.
MockFit fitEachAttribute(const TypedValue& v, const ValueType& s, const ValuePath& p,
                         const vyr::Range& r, bool inside) {
  vyr::Diagnostics diags;
  std::vector<std::pair<std::string, TypedValue>> stored;
  // Whether every attribute kept its value, so that the object as given is the fitted one.
  bool same = v.Type().IsObject();
  for (const auto& el : v.Elements()) {
    std::string name(el.Key.AsString());
    const ValueType* at = s.AttributeType(name);
    // Settles plain primitives before a path is built for them; the path is needed for findings
    // and recursion.
    if (at != nullptr && fitsAsIs(el.Value, *at)) {
      stored.emplace_back(std::move(name), el.Value);
      continue;
    }
    ValuePath sub = p.GetAttr(name);
    if (at == nullptr) {
      diags.Append(unknownAttribute(sub, r));
      continue;
    }
    MockFit f = PrepareMockValue(el.Value, *at, sub, r, inside);
    diags.Extend(f.Diags);
    // Fitting can change a value without a finding, for instance by giving a null the schema's
    // type, so the values themselves are compared.
    same = same && f.Value.RawEquals(el.Value);
    stored.emplace_back(std::move(name), std::move(f.Value));
  }
  if (diags.HasErrors()) return unchanged(v, std::move(diags));
  if (inside) {
    // Elements of one collection must end up with one type. For a list of objects with a and b,
    // the elements {a} and {a, b} would differ in type and be rejected unless the first gained a
    // null b.
    for (const auto& a : s.Attributes()) {
      bool present = false;
      for (const auto& [n, _] : stored) present = present || n == a.Name;
      if (!present) {
        stored.emplace_back(a.Name, value::NullVal(a.Type));
        same = false;
      }
    }
  }
  // Gives back the original object instead of rebuilding an equal one.
  if (same) return {v, std::move(diags)};
  auto obj = value::ObjectVal(std::move(stored));
  if (!obj.has_value()) return mismatch(v, s, p, r);
  return {*obj, std::move(diags)};
}

MockFit fitObject(const TypedValue& v, const ValueType& s, const ValuePath& p, const vyr::Range& r,
                  bool inside) {
  // A map fails this check and goes on to be converted attribute by attribute.
  if (objectFitsAsIs(v, s, inside)) return {v, {}};
  return fitEachAttribute(v, s, p, r, inside);
}

// Fits each element with `inside` set, then builds the collection the schema asks for, whatever
// sequence kind was given. The order matters: element errors first, then equal types, then the
// build.
MockFit fitListOrSet(const TypedValue& v, const ValueType& s, const ValuePath& p,
                     const vyr::Range& r) {
  vyr::Diagnostics diags;
  std::vector<TypedValue> fitted;
  for (const auto& el : v.Elements()) {
    MockFit f = PrepareMockValue(el.Value, s.ElementType(), p.Index(el.Key), r, true);
    diags.Extend(f.Diags);
    fitted.push_back(std::move(f.Value));
  }
  if (diags.HasErrors()) return unchanged(v, std::move(diags));
  // Fitted elements can still differ when the schema's element type is dynamic, since such values
  // pass through untouched: 1 and "a" would stay a number and a string, which one list cannot
  // hold.
  if (!HomogeneousValues(fitted)) {
    diags.Append(MockTypeDiagnostic(v.Type(), s, p, r));
    return unchanged(v, std::move(diags));
  }
  // With no element to take a type from, the empty collection gets its element type from the
  // schema.
  if (fitted.empty()) {
    return {s.IsSet() ? value::SetValEmpty(s.ElementType()) : value::ListValEmpty(s.ElementType()),
            std::move(diags)};
  }
  // Taken before the vector is moved into the built value; the duplicate check below compares
  // against it.
  std::size_t count = fitted.size();
  auto built = s.IsSet() ? value::SetVal(std::move(fitted)) : value::ListVal(std::move(fitted));
  if (!built.has_value()) {
    diags.Append(MockTypeDiagnostic(v.Type(), s, p, r));
    return unchanged(v, std::move(diags));
  }
  // A set merges equal elements, so "a", "a", "b" gives a count of 3 but a length of 2 and is
  // reported. The length is read as an integer only once it is known to be known and unmarked.
  if (s.IsSet()) {
    TypedValue len = built->Length();
    if (len.IsKnown() && !len.IsMarked() && built->LengthInt() < static_cast<std::int64_t>(count)) {
      diags.Append(MockDiagnostic(
          "Duplicate elements in resource mock set",
          pd::Sprintf("Attribute %q contains duplicate elements that would be discarded by the "
                      "provider schema's set type.",
                      detailPath(p)),
          p, r));
    }
  }
  return {*built, std::move(diags)};
}

// Accepts an object as well as a map, since both yield string keys; values of an object may have
// mixed types, so they are checked for one common type after fitting.
MockFit fitMap(const TypedValue& v, const ValueType& s, const ValuePath& p, const vyr::Range& r) {
  vyr::Diagnostics diags;
  std::map<std::string, TypedValue> fitted;
  for (const auto& el : v.Elements()) {
    std::string key(el.Key.AsString());
    MockFit f = PrepareMockValue(el.Value, s.ElementType(), p.Index(el.Key), r, true);
    diags.Extend(f.Diags);
    fitted[key] = std::move(f.Value);
  }
  if (diags.HasErrors()) return unchanged(v, std::move(diags));
  if (!HomogeneousMapValues(fitted)) {
    diags.Append(MockTypeDiagnostic(v.Type(), s, p, r));
    return unchanged(v, std::move(diags));
  }
  if (fitted.empty()) return {value::MapValEmpty(s.ElementType()), std::move(diags)};
  auto built = value::MapVal({fitted.begin(), fitted.end()});
  if (!built.has_value()) return mismatch(v, s, p, r);
  return {*built, std::move(diags)};
}

// Requires `v` to have as many elements as `s` has types, which fitKnown checks beforehand;
// `types[i]` is read without a bound check.
MockFit fitTuple(const TypedValue& v, const ValueType& s, const ValuePath& p, const vyr::Range& r) {
  vyr::Diagnostics diags;
  std::vector<TypedValue> fitted;
  auto types = s.TupleElementTypes();
  std::size_t i = 0;
  for (const auto& el : v.Elements()) {
    MockFit f = PrepareMockValue(
        el.Value, types[i], p.Index(value::NumberIntVal(static_cast<std::int64_t>(i))), r, true);
    diags.Extend(f.Diags);
    fitted.push_back(std::move(f.Value));
    ++i;
  }
  if (diags.HasErrors()) return unchanged(v, std::move(diags));
  auto built = value::TupleVal(std::move(fitted));
  if (!built.has_value()) return mismatch(v, s, p, r);
  return {*built, std::move(diags)};
}

// Fits a known, non-null, unmarked value by the kind of `s`.
MockFit fitKnown(const TypedValue& v, const ValueType& s, const ValuePath& p, const vyr::Range& r,
                 bool inside) {
  const ValueType& vt = v.Type();
  if (s.IsObject()) {
    if (!vt.IsObject() && !vt.IsMap()) return mismatch(v, s, p, r);
    return fitObject(v, s, p, r, inside);
  }
  if (s.IsList() || s.IsSet()) {
    if (!vt.IsTuple() && !vt.IsList() && !vt.IsSet()) return mismatch(v, s, p, r);
    return fitListOrSet(v, s, p, r);
  }
  if (s.IsMap()) {
    if (!vt.IsMap() && !vt.IsObject()) return mismatch(v, s, p, r);
    return fitMap(v, s, p, r);
  }
  if (s.IsTuple()) {
    // The length test comes before fitTuple because that function indexes the schema's types by
    // the value's elements.
    if (!vt.IsTuple() || vt.TupleElementTypes().size() != s.TupleElementTypes().size()) {
      return mismatch(v, s, p, r);
    }
    return fitTuple(v, s, p, r);
  }
  if (vt == s) return {v, {}};
  return mismatch(v, s, p, r);
}

// Whether fitting `v` at the top level to `a` gives what fitting it to `b` gives. The fit of a
// known object to an object type reads only the types of the attributes the object has (at
// the top level none is added), so two types that agree on those fit it alike.
bool typesFitAlike(const TypedValue& v, const ValueType& a, const ValueType& b) {
  if (a == b) return true;
  // A null takes the schema's type and an unknown is checked by type alone, so agreement on the
  // attributes held proves nothing for them.
  if (v.IsNoValue() || !v.IsKnown() || v.IsNull() || !a.IsObject() || !b.IsObject()) return false;
  const ValueType& vt = v.Type();
  if (!vt.IsObject()) return false;
  // All three list their attributes in byte order of names: one merge pairs them.
  const std::span<const value::Attribute> inA = a.Attributes();
  const std::span<const value::Attribute> inB = b.Attributes();
  std::size_t i = 0;
  std::size_t j = 0;
  for (const value::Attribute& have : vt.Attributes()) {
    const value::Attribute* x = seekAttribute(inA, i, have.Name);
    const value::Attribute* y = seekAttribute(inB, j, have.Name);
    // Alike means absent from both types, or present in both with equal types.
    if ((x == nullptr) != (y == nullptr) || (x != nullptr && !(x->Type == y->Type))) return false;
  }
  return true;
}

// Whether the object type `vt` has none of the attributes `names` (sorted).
bool hasNoneOf(const ValueType& vt, const std::vector<std::string>& names) {
  std::size_t at = 0;
  for (const value::Attribute& have : vt.Attributes()) {
    for (; at < names.size(); ++at) {
      const int c = std::string_view(names[at]).compare(have.Name);
      if (c == 0) return false;
      if (c > 0) break;
    }
    if (at == names.size()) break;
  }
  return true;
}

// Whether `v`, at the top level, sets none of `names` (sorted): two object types that differ
// only in those attributes fit it alike.
bool setsNoneOf(const TypedValue& v, const std::vector<std::string>& names) {
  if (v.IsNoValue() || !v.IsKnown() || v.IsNull()) return false;
  const ValueType& vt = v.Type();
  return vt.IsObject() && hasNoneOf(vt, names);
}

// The names of the attributes on which the object types `a` and `b` differ (present in one
// only, or of unequal types), sorted.
std::vector<std::string> differingAttributes(const ValueType& a, const ValueType& b) {
  std::vector<std::string> out;
  const std::span<const value::Attribute> inA = a.Attributes();
  const std::span<const value::Attribute> inB = b.Attributes();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < inA.size() || j < inB.size()) {
    const int c = i == inA.size()   ? 1
                  : j == inB.size() ? -1
                                    : std::string_view(inA[i].Name).compare(inB[j].Name);
    if (c < 0) {
      out.push_back(inA[i++].Name);
    } else if (c > 0) {
      out.push_back(inB[j++].Name);
    } else {
      if (!(inA[i].Type == inB[j].Type)) out.push_back(inA[i].Name);
      ++i;
      ++j;
    }
  }
  return out;
}

}  // namespace

// Returns early with `owner_` null when there are no schemas or no owner; Fit tells the two apart
// by testing `schemas_` first.
ResourceMockSchema::ResourceMockSchema(const ResolvedSchemas* schemas, std::string_view type)
    : schemas_(schemas), type_(type) {
  if (schemas == nullptr) return;
  owner_ = schemas->ResourceOwner(type);
  if (owner_ == nullptr) return;
  types_.reserve(owner_->Versions.size());
  for (const SchemaVersion& ver : owner_->Versions) {
    auto it = ver.Resources.find(type_);
    // Keeps one entry per version, null when the type is absent, so indexes match
    // `owner_->Versions`. The pointers refer into the schemas' own maps.
    types_.push_back(it == ver.Resources.end() ? nullptr : &it->second);
  }
  differs_.resize(types_.size());
  const ValueType* first = types_.empty() ? nullptr : types_[0];
  for (std::size_t i = 1; i < types_.size(); ++i) {
    const ValueType* t = types_[i];
    // The entry stays empty when either type is absent, or when they differ and are not both
    // objects. Classify treats that as not proven alike, and FitsAlike compares the types
    // directly.
    if (first == nullptr || t == nullptr) continue;
    if (*first == *t) {
      differs_[i] = Difference{true, {}};
    } else if (first->IsObject() && t->IsObject()) {
      differs_[i] = Difference{false, differingAttributes(*first, *t)};
    }
  }
}

// Avoids fitting where the answer can be read off the types. If the first version has size as a
// number and the second as a string, a mock with just a string id is AsIs, while one with a
// numeric size is AsIsToFirst.
ResourceMockSchema::Given ResourceMockSchema::Classify(const TypedValue& v) const {
  const ValueType* first = types_.empty() ? nullptr : types_[0];
  if (first == nullptr || !first->IsObject()) return Given::Unsure;
  if (v.IsNoValue() || !v.IsKnown() || v.IsNull() || v.IsMarked()) return Given::Unsure;
  const ValueType& vt = v.Type();
  if (!vt.IsObject()) return Given::Unsure;
  if (!objectFitsAsIs(v, *first, false)) return Given::FittedToFirst;
  for (std::size_t i = 1; i < types_.size(); ++i) {
    const std::optional<Difference>& d = differs_[i];
    // An absent type leaves the difference empty, which rules out AsIs, so Fit still runs its loop
    // and reports the version lacking the type.
    if (!d || !(d->Equal || hasNoneOf(vt, d->Names))) return Given::AsIsToFirst;
  }
  return Given::AsIs;
}

// Requires `types_[0]` to be non-null; Fit calls this for version 0 after its null check.
MockFit ResourceMockSchema::FitFirst(Given g, const TypedValue& v, const vyr::Range& r) const {
  // What PrepareMockValue gives for a known, unmarked object, whose check of the value as it is
  // has been made already.
  switch (g) {
    case Given::AsIs:
    case Given::AsIsToFirst: return {v, {}};
    case Given::FittedToFirst: {
      // Goes straight to the attribute loop: Classify has already ruled out nulls, unknowns and
      // marks, and has found that the object does not fit as it is.
      MockFit f = fitEachAttribute(v, *types_[0], {}, r, false);
      if (f.Diags.HasErrors()) f.Value = v;
      return f;
    }
    case Given::Unsure: break;
  }
  return PrepareMockValue(v, *types_[0], {}, r, false);
}

bool ResourceMockSchema::FitsAlike(const TypedValue& v, const ValueType& clean,
                                   std::size_t i) const {
  // The stored differences are relative to version 0, so they apply only when the clean fit was
  // made against that very type, hence the comparison by address. `i` is at least 1 here, as no
  // clean fit exists before version 0.
  if (&clean == types_[0] && differs_[i]) {
    return differs_[i]->Equal || setsNoneOf(v, differs_[i]->Names);
  }
  return typesFitAlike(v, clean, *types_[i]);
}

MockFit ResourceMockSchema::Fit(const TypedValue& v, const vyr::Range& r) const {
  const std::string_view type = type_;
  if (schemas_ == nullptr) {
    return unchanged(v, {MockDiagnostic("No provider schema for resource mock",
                                        pd::Sprintf("Resource mock %q cannot be validated because "
                                                    "its provider is not declared in "
                                                    "required_providers.",
                                                    type),
                                        {}, r)});
  }
  const Provider* owner = owner_;
  if (owner == nullptr) {
    return unchanged(
        v, {MockDiagnostic("Unknown resource type in test",
                           pd::Sprintf("No declared provider offers resource type %q.", type), {},
                           r)});
  }
  const Given g = Classify(v);
  if (g == Given::AsIs) return {v, {}};
  // Stays the original value if no version fits without errors.
  TypedValue result = v;
  bool chosen = false;
  bool lowerChosen = false;
  // Each version's findings, kept from the first version with one on (the versions before it
  // get an empty entry then): without a finding there is nothing to merge.
  std::vector<VersionResult> results;
  auto record = [&](std::size_t i, vyr::Diagnostics diags) {
    // Once one version has findings, later versions are recorded even without any, so `results`
    // ends up empty or with one entry per version. If only version 2 of 0 to 2 has findings, 0 and
    // 1 are filled in first.
    if (diags.empty() && results.empty()) return;
    if (results.empty()) {
      results.reserve(owner->Versions.size());
      for (std::size_t k = 0; k < i; ++k) {
        const SchemaVersion& before = owner->Versions[k];
        results.push_back(VersionResult{k, before.Bound, before.Version, {}});
      }
    }
    const SchemaVersion& ver = owner->Versions[i];
    results.push_back(VersionResult{i, ver.Bound, ver.Version, std::move(diags)});
  };
  // A clean fit to one schema type is the fit to a later version's type that fits the value
  // alike (the lower and upper releases mostly agree on a resource), so it is not made again.
  const ValueType* cleanType = nullptr;
  MockFit clean;
  for (std::size_t i = 0; i < owner->Versions.size(); ++i) {
    const SchemaVersion& ver = owner->Versions[i];
    const ValueType* schema = types_[i];
    // Absence is an error for this version but does not stop the loop; other versions may still
    // supply the value.
    if (schema == nullptr) {
      std::string label = ver.Version.empty()
                              ? "provider " + owner->Type
                              : pd::Sprintf("provider %s v%s", owner->Type, ver.Version);
      record(i, {MockDiagnostic("Resource type not in every supported version",
                                pd::Sprintf("Resource type %q is not present in %s.", type, label),
                                {}, r)});
      continue;
    }
    const bool again = cleanType != nullptr && FitsAlike(v, *cleanType, i);
    MockFit fresh;
    if (!again) {
      fresh = i == 0 ? FitFirst(g, v, r) : PrepareMockValue(v, *schema, {}, r, false);
      // Requires no diagnostics at all, not just no errors, because a reused fit must have nothing
      // to report for the later version.
      if (fresh.Diags.empty()) {
        cleanType = schema;
        clean = std::move(fresh);
      }
    }
    // After a clean fit `fresh` has been moved from, so the value must be read from `clean`;
    // `fresh` is used when this version had findings.
    const MockFit& f = again || cleanType == schema ? clean : fresh;
    // The first fit without errors is taken, and the first such lower-bound fit then replaces it.
    // With an upper version before a lower one and both fitting, the lower one's value wins.
    if (!f.Diags.HasErrors() && (!chosen || (ver.Bound == Bound::Lower && !lowerChosen))) {
      result = f.Value;
      chosen = true;
      lowerChosen = ver.Bound == Bound::Lower;
    }
    record(i, f.Diags);
  }
  if (results.empty()) return {result, {}};
  vyr::Diagnostics merged;
  for (auto& d : MergeDirectional(results, *owner)) merged.Append(std::move(d));
  return {result, std::move(merged)};
}

// Repeats the owner lookup and type comparison on every call; to fit many mocks of one type, keep
// a ResourceMockSchema and call its Fit.
MockFit PrepareResourceMock(const ResolvedSchemas* schemas, std::string_view type,
                            const TypedValue& v, const vyr::Range& r) {
  return ResourceMockSchema(schemas, type).Fit(v, r);
}

MockFit PrepareMockValue(const TypedValue& v, const ValueType& s, const ValuePath& p,
                         const vyr::Range& r, bool inside) {
  if (v.IsNoValue()) return {v, {}};
  // Comes before the null test, so a null for a dynamic schema type keeps the type it has.
  if (s.IsDynamic()) return {v, {}};
  if (v.IsNull()) return {value::NullVal(s), {}};
  if (!v.IsKnown()) {
    vyr::Diagnostics d = ValidateMockType(v.Type(), s, p, r);
    // Taking the schema's type lets an unknown sit beside known elements: an untyped unknown next
    // to "a" in a list of strings becomes an unknown string, and both types match. At the top
    // level of attrs the unknown keeps its own type.
    if (inside && !d.HasErrors()) return {value::UnknownVal(s).WithSameMarks(v), std::move(d)};
    return {v, std::move(d)};
  }
  // The fitting helpers expect an unmarked value, so marks come off first and go back on the
  // fitted result.
  auto [plain, marks] = v.Unmark();
  MockFit f = fitKnown(plain, s, p, r, inside);
  if (!marks.empty()) f.Value = f.Value.WithMarks(marks);
  // Drops partly fitted results, such as a set that has already lost its duplicates, in favour of
  // the original with its marks.
  if (f.Diags.HasErrors()) f.Value = v;
  return f;
}

// Mirrors the conversions that fitKnown allows, but on types alone, as an unknown has no elements
// to visit. Cases are tried from specific to general; pairs that match none must be equal types.
vyr::Diagnostics ValidateMockType(const ValueType& vt, const ValueType& s, const ValuePath& p,
                                  const vyr::Range& r) {
  vyr::Diagnostics out;
  if (vt.IsDynamic() || s.IsDynamic()) return out;
  if (s.IsObject() && vt.IsObject()) {
    // Walks the attributes held, so ones the schema has and `vt` lacks are not reported.
    for (const auto& a : vt.Attributes()) {
      ValuePath sub = p.GetAttr(a.Name);
      const ValueType* st = s.AttributeType(a.Name);
      if (st == nullptr) {
        out.Append(unknownAttribute(sub, r));
      } else {
        out.Extend(ValidateMockType(a.Type, *st, sub, r));
      }
    }
    return out;
  }
  if (s.IsObject() && vt.IsMap()) {
    // A map type does not tell its keys, so its element type is held against every schema
    // attribute. A map of strings against {a: string, b: number} gives one finding, at b.
    for (const auto& a : s.Attributes()) {
      out.Extend(ValidateMockType(vt.ElementType(), a.Type, p.GetAttr(a.Name), r));
    }
    return out;
  }
  if ((s.IsList() || s.IsSet()) && (vt.IsList() || vt.IsSet())) {
    // No particular element is meant, so the index is a placeholder that PathString prints as
    // "[...]".
    return ValidateMockType(vt.ElementType(), s.ElementType(), p.Index(value::DynamicVal()), r);
  }
  if ((s.IsList() || s.IsSet()) && vt.IsTuple()) {
    auto types = vt.TupleElementTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
      out.Extend(ValidateMockType(types[i], s.ElementType(),
                                  p.Index(value::NumberIntVal(static_cast<std::int64_t>(i))), r));
    }
    return out;
  }
  if (s.IsMap() && vt.IsMap()) {
    return ValidateMockType(vt.ElementType(), s.ElementType(), p.Index(value::DynamicVal()), r);
  }
  if (s.IsMap() && vt.IsObject()) {
    for (const auto& a : vt.Attributes()) {
      out.Extend(ValidateMockType(a.Type, s.ElementType(), p.Index(value::StringVal(a.Name)), r));
    }
    return out;
  }
  // Tuples of different lengths skip this branch and are reported below as one mismatch of the
  // whole type.
  if (s.IsTuple() && vt.IsTuple() &&
      s.TupleElementTypes().size() == vt.TupleElementTypes().size()) {
    auto vts = vt.TupleElementTypes();
    auto sts = s.TupleElementTypes();
    for (std::size_t i = 0; i < vts.size(); ++i) {
      out.Extend(ValidateMockType(vts[i], sts[i],
                                  p.Index(value::NumberIntVal(static_cast<std::int64_t>(i))), r));
    }
    return out;
  }
  if (vt == s) return out;
  out.Append(MockTypeDiagnostic(vt, s, p, r));
  return out;
}

// Comparing with the first value is enough because type equality carries over; an empty list
// passes since the loop starts at 1.
bool HomogeneousValues(const std::vector<TypedValue>& vals) {
  for (std::size_t i = 1; i < vals.size(); ++i) {
    if (!(vals[i].Type() == vals[0].Type())) return false;
  }
  return true;
}

bool HomogeneousMapValues(const std::map<std::string, TypedValue>& vals) {
  // Must come first, as the next line reads the first entry.
  if (vals.empty()) return true;
  const ValueType& first = vals.begin()->second.Type();
  for (const auto& [_, v] : vals) {
    if (!(v.Type() == first)) return false;
  }
  return true;
}

vyr::DiagnosticPtr MockTypeDiagnostic(const ValueType& vt, const ValueType& s, const ValuePath& p,
                                      const vyr::Range& r) {
  return MockDiagnostic("Invalid resource mock attribute type",
                        pd::Sprintf("Attribute %q has %s, but the provider schema requires %s.",
                                    detailPath(p), vt.FriendlyName(), s.FriendlyName()),
                        p, r);
}

// The severity is what makes the fitting functions give the original value back: they test for
// errors after collecting these.
vyr::DiagnosticPtr MockDiagnostic(std::string summary, std::string detail, const ValuePath& p,
                                  const vyr::Range& r) {
  auto b = pd::Error(std::move(summary));
  b.WithDetail(std::move(detail)).WithSubject(r);
  if (!p.empty()) b.WithAttribute(p);
  return b.Build();
}

std::string PathString(const ValuePath& p) {
  std::string out;
  for (const auto& step : p.Steps()) {
    if (step.IsGetAttr()) {
      if (!out.empty()) out += ".";
      out += step.Name();
      continue;
    }
    const TypedValue& k = step.Key();
    // Tested before the key is read: a marked or hidden key must not appear in messages, and an
    // unknown or null one has no content to print.
    if (step.KeyHidden() || !k.IsKnown() || k.IsNull() || k.IsMarked()) {
      out += "[...]";
    } else if (k.Type() == ValueType::String()) {
      out += pd::Sprintf("[%q]", k.AsString());
    } else if (k.Type() == ValueType::Number()) {
      value::Number n = k.AsNumber();
      auto exact = n.Int64IfExact();
      out += '[';
      // An index with no exact 64-bit integer form is printed as its saturated conversion, so the
      // text can differ from the real key.
      out += std::to_string(exact ? *exact : n.ToInt64Saturating());
      out += ']';
    } else {
      out += "[...]";
    }
  }
  return out;
}

}  // namespace ovpolicy::validate
