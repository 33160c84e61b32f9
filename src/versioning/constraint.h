// Version constraints: an operator and a version, and lists of them joined by commas.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "versioning/error.h"
#include "versioning/version.h"

namespace ovpolicy::versioning {

/// One comparison of a constraint text; read-only once built.
class Constraint {
 public:
  /// The comparisons of the operator table.
  enum class Op { kEqual, kNotEqual, kGreater, kLess, kGreaterOrEqual, kLessOrEqual, kPessimistic };

  /// Reports whether a version meets this constraint.
  bool Check(const Version& v) const;
  /// Returns the text the constraint was parsed from, as written.
  const std::string& String() const { return original_; }
  /// Returns the comparison of the constraint's operator.
  Op Operator() const { return op_; }
  /// Returns the version that the constraint compares against.
  const Version& Target() const { return check_; }

 private:
  friend class ConstraintBuilder;
  Constraint(Op op, Version check, std::string original)
      : op_(op), check_(std::move(check)), original_(std::move(original)) {}

  Op op_;
  Version check_;
  std::string original_;
};

/// A list of constraints that holds when every member holds.
class Constraints {
 public:
  /// Makes a list of the given constraints.
  explicit Constraints(std::vector<Constraint> list) : list_(std::move(list)) {}

  /// Reports whether a version meets every constraint of the list.
  bool Check(const Version& v) const;
  /// Returns the members' texts joined with ",".
  std::string String() const;
  /// Returns the members in the order written.
  const std::vector<Constraint>& List() const { return list_; }

 private:
  std::vector<Constraint> list_;
};

/// Parses a comma-separated constraint text, or fails with "Malformed constraint: %s" naming
/// the first bad piece, or with the version parser's error.
Result<Constraints> NewConstraint(std::string_view text);

}  // namespace ovpolicy::versioning
