// Fitting the hand-written `attrs` of a resource mock to the schema of its resource type in every
// acquired version of the owning provider.
#pragma once

// Thread-safety: stateless; the resolved schemas are only read.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validate/resolved_schemas.h"
#include "value/path.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"

namespace ovpolicy::validate {

/// A fitted value and the diagnostics of fitting it.
struct MockFit {
  value::TypedValue Value;
  vyr::Diagnostics Diags;
};

/// Fits `v` to resource type `type` in every version of its owner in `schemas` (may be null);
/// the value of the first version that fits, or the lower bound's when it fits too; `v` itself
/// when none does. Every diagnostic has subject `r`.
MockFit PrepareResourceMock(const ResolvedSchemas* schemas, std::string_view type,
                            const value::TypedValue& v, const vyr::Range& r);

/// The schema types of one resource type in every version of its owner, looked up once for
/// all the mocks of that type.
/// Thread-safety: immutable once made; the schemas it was made from must outlive it.
class ResourceMockSchema {
 public:
  /// The types of `type` in `schemas` (may be null).
  ResourceMockSchema(const ResolvedSchemas* schemas, std::string_view type);

  /// What `PrepareResourceMock` gives for `v` of this type with subject `r`.
  MockFit Fit(const value::TypedValue& v, const vyr::Range& r) const;
  /// The resource type.
  const std::string& Type() const { return type_; }

 private:
  // What is known of `v` before fitting it: every version's type takes it as it is (the usual
  // mock, which then comes back whole), the first version's does, the first version's does not
  // (a known, unmarked object), or nothing.
  enum class Given { AsIs, AsIsToFirst, FittedToFirst, Unsure };
  Given Classify(const value::TypedValue& v) const;
  // The fit of `v` to the first version's type, with what `Classify` found.
  MockFit FitFirst(Given g, const value::TypedValue& v, const vyr::Range& r) const;
  // Whether fitting `v` to `clean` (the type of an earlier version) gives its fit to the
  // type of version `i`.
  bool FitsAlike(const value::TypedValue& v, const value::ValueType& clean, std::size_t i) const;

  // How a version's type differs from the first version's: not at all, or in the attributes
  // named (sorted).
  struct Difference {
    bool Equal = false;
    std::vector<std::string> Names;
  };

  const ResolvedSchemas* schemas_;
  std::string type_;
  const Provider* owner_ = nullptr;
  std::vector<const value::ValueType*> types_;  // per version of the owner; null where absent
  // Per version after the first, when both types are present and equal or both objects.
  std::vector<std::optional<Difference>> differs_;
};

/// Fits `v` to schema type `s` at path `p`; `inside` marks elements of collections, whose
/// objects get missing attributes as typed nulls and whose unknowns take `s`.
MockFit PrepareMockValue(const value::TypedValue& v, const value::ValueType& s,
                         const value::ValuePath& p, const vyr::Range& r, bool inside);

/// Checks the type `vt` of an unknown value against schema type `s`.
vyr::Diagnostics ValidateMockType(const value::ValueType& vt, const value::ValueType& s,
                                  const value::ValuePath& p, const vyr::Range& r);

/// True when `vals` has at most one value or every type equals the first one's.
bool HomogeneousValues(const std::vector<value::TypedValue>& vals);

/// True when every value's type equals every other's.
bool HomogeneousMapValues(const std::map<std::string, value::TypedValue>& vals);

/// "Invalid resource mock attribute type" for `vt` where `s` is required, at `p`.
vyr::DiagnosticPtr MockTypeDiagnostic(const value::ValueType& vt, const value::ValueType& s,
                                      const value::ValuePath& p, const vyr::Range& r);

/// An error with subject `r` and, for a non-empty `p`, an `Attribute` extra holding `p`.
vyr::DiagnosticPtr MockDiagnostic(std::string summary, std::string detail,
                                  const value::ValuePath& p, const vyr::Range& r);

/// The text of `p`, as rules[0].ports or labels["k"]; unshowable keys read "[...]".
std::string PathString(const value::ValuePath& p);

}  // namespace ovpolicy::validate
