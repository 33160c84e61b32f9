// Traversals: a root name followed by attribute and index steps, or steps alone.
#pragma once

// Thread-safety: immutable; safe to share.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/value.h"
#include "vyr/range.h"

namespace ovpolicy::vyr {

class Traverser;

/// An ordered list of steps. It is absolute when it is not empty and its first step is a
/// `TraverseRoot`; otherwise (also when empty) it is relative.
class Traversal {
 public:
  Traversal() = default;
  /// A traversal of the given steps, in order.
  explicit Traversal(std::vector<Traverser> steps);

  /// Reports whether the traversal is empty or does not start with a root step.
  bool IsRelative() const;
  /// The `Name` of the root step; aborts for a relative traversal.
  const std::string& RootName() const;
  /// The zero range for an empty traversal, else from the first step's range to the last's.
  vyr::Range SourceRange() const;
  /// Splits an absolute traversal into its root step and the rest; aborts for a relative one.
  struct TraversalSplit SimpleSplit() const;

  /// The steps, in order.
  const std::vector<Traverser>& Steps() const { return steps_; }
  /// The steps, for builders that append while parsing.
  std::vector<Traverser>& MutableSteps() { return steps_; }
  // The bodies of these five follow `Traverser`, which they need complete.
  /// The number of steps.
  std::size_t size() const;
  /// Reports whether there are no steps.
  bool empty() const;
  /// The step at `i`.
  const Traverser& operator[](std::size_t i) const;
  /// Iteration over the steps.
  std::vector<Traverser>::const_iterator begin() const;
  /// End of iteration.
  std::vector<Traverser>::const_iterator end() const;

 private:
  std::vector<Traverser> steps_;
};

/// The first step of an absolute traversal: a variable name.
struct TraverseRoot {
  std::string Name;
  vyr::Range SrcRange;
};

/// An attribute step: `.Name`.
struct TraverseAttr {
  std::string Name;
  vyr::Range SrcRange;
};

/// An index step with a constant key: `[Key]` or the legacy `.N`.
struct TraverseIndex {
  value::TypedValue Key;
  vyr::Range SrcRange;
};

/// A splat step `[*]` with the steps applied to each element.
struct TraverseSplat {
  Traversal Each;
  vyr::Range SrcRange;
};

/// One step of a traversal; the set of step kinds is closed to the four above.
class Traverser {
 public:
  using Step = std::variant<TraverseRoot, TraverseAttr, TraverseIndex, TraverseSplat>;

  /// A root step.
  Traverser(TraverseRoot s) : step_(std::move(s)) {}
  /// An attribute step.
  Traverser(TraverseAttr s) : step_(std::move(s)) {}
  /// An index step.
  Traverser(TraverseIndex s) : step_(std::move(s)) {}
  /// A splat step.
  Traverser(TraverseSplat s) : step_(std::move(s)) {}

  /// The source range of this step.
  vyr::Range SourceRange() const;

  /// The step itself, for `std::visit` and `std::get_if`.
  const Step& step() const { return step_; }
  /// The root step, or null when this is another kind.
  const TraverseRoot* AsRoot() const { return std::get_if<TraverseRoot>(&step_); }
  /// The attribute step, or null when this is another kind.
  const TraverseAttr* AsAttr() const { return std::get_if<TraverseAttr>(&step_); }
  /// The index step, or null when this is another kind.
  const TraverseIndex* AsIndex() const { return std::get_if<TraverseIndex>(&step_); }
  /// The splat step, or null when this is another kind.
  const TraverseSplat* AsSplat() const { return std::get_if<TraverseSplat>(&step_); }

 private:
  Step step_;
};

inline std::size_t Traversal::size() const { return steps_.size(); }
inline bool Traversal::empty() const { return steps_.empty(); }
inline const Traverser& Traversal::operator[](std::size_t i) const { return steps_[i]; }
inline std::vector<Traverser>::const_iterator Traversal::begin() const { return steps_.begin(); }
inline std::vector<Traverser>::const_iterator Traversal::end() const { return steps_.end(); }

/// An absolute traversal cut into its root step and the relative rest.
struct TraversalSplit {
  Traversal Abs;
  Traversal Rel;

  /// The root name of `Abs`; aborts when `Abs` is relative.
  const std::string& RootName() const { return Abs.RootName(); }
  /// `Abs` followed by `Rel`.
  Traversal Join() const;
};

/// The steps of absolute `abs` followed by those of relative `rel`; aborts otherwise.
Traversal TraversalJoin(const Traversal& abs, const Traversal& rel);

}  // namespace ovpolicy::vyr
