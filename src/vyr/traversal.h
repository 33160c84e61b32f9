// Traversals: a root name followed by attribute and index steps, or steps alone.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/typed_value.h"
#include "vyr/range.h"
#include "vyr/step_name.h"

namespace ovpolicy::vyr {

class Traverser;

/// An ordered list of steps. It is absolute when it is not empty and its first step is a
/// `TraverseRoot`; otherwise (also when empty) it is relative.
///
/// The steps live on the heap unless a traversal is built with another memory resource (the
/// parser gives the traversals inside its tree nodes the memory of the tree). Such memory
/// never leaves its holder: copies and move-constructed traversals always hold their steps on
/// the heap, and an assignment keeps the memory of the traversal assigned to, so a traversal
/// handed out of a tree outlives the tree safely.
class Traversal {
 public:
  /// The list the steps are kept in.
  using StepList = std::pmr::vector<Traverser>;

  /// The memory resource of heap-held steps (operator new, never destroyed).
  static std::pmr::memory_resource* Heap() noexcept;

  /// An empty traversal on the heap.
  Traversal() noexcept;
  /// An empty traversal whose steps will come from `mem`, which must outlive it.
  explicit Traversal(std::pmr::memory_resource* mem) noexcept;
  /// A traversal of the given steps, in order, on the heap.
  explicit Traversal(std::initializer_list<Traverser> steps);
  /// A traversal of the given steps, in order, on the heap.
  explicit Traversal(std::vector<Traverser> steps);
  /// A traversal of the given steps, in order, on the heap; takes over a heap list as it is.
  explicit Traversal(StepList steps);
  /// A traversal of the given steps held in `mem` (taken over as they are when `steps` draws
  /// from `mem`), which must outlive it.
  Traversal(StepList steps, std::pmr::memory_resource* mem);
  /// A copy of `other` held in `mem`, which must outlive it.
  Traversal(const Traversal& other, std::pmr::memory_resource* mem);
  /// A copy on the heap.
  Traversal(const Traversal& other);
  /// Takes over the steps of a heap traversal, and moves those of any other to the heap (the
  /// allocation that takes, like any failed one in a noexcept move, ends the program).
  Traversal(Traversal&& other) noexcept;
  /// Copies the steps into this traversal's memory.
  Traversal& operator=(const Traversal& other) = default;
  /// Takes over the steps when both draw from the same memory, else moves them into this
  /// traversal's memory.
  Traversal& operator=(Traversal&& other) = default;
  ~Traversal() = default;

  /// Reports whether the traversal is empty or does not start with a root step.
  bool IsRelative() const;
  /// The `Name` of the root step; aborts for a relative traversal.
  const StepName& RootName() const;
  /// The zero range for an empty traversal, else from the first step's range to the last's.
  vyr::Range SourceRange() const;
  /// Splits an absolute traversal into its root step and the rest; aborts for a relative one.
  struct TraversalSplit SimpleSplit() const;

  /// The steps, in order.
  const StepList& Steps() const { return steps_; }
  /// The steps, for builders that append while parsing (in this traversal's memory).
  StepList& MutableSteps() { return steps_; }
  /// The memory the steps come from.
  std::pmr::memory_resource* Memory() const { return steps_.get_allocator().resource(); }
  // The bodies of these five, and of the constructors above but the ones in traversal.cpp,
  // follow `Traverser`, which they need complete.
  /// The number of steps.
  std::size_t size() const;
  /// Reports whether there are no steps.
  bool empty() const;
  /// The step at `i`.
  const Traverser& operator[](std::size_t i) const;
  /// Iteration over the steps.
  StepList::const_iterator begin() const;
  /// End of iteration.
  StepList::const_iterator end() const;

 private:
  StepList steps_;
};

/// The first step of an absolute traversal: a variable name.
struct TraverseRoot {
  StepName Name;
  vyr::Range SrcRange;
};

/// An attribute step: `.Name`.
struct TraverseAttr {
  StepName Name;
  vyr::Range SrcRange;
};

/// An index step with a constant key: `[Key]` or the legacy `.N`.
struct TraverseIndex {
  value::TypedValue Key;
  vyr::Range SrcRange;
};

/// The steps a splat applies to each element, read as the `Traversal` it holds: an empty one
/// takes no memory of its own, any other is kept on the heap (and copied with it), so that a
/// splat step is no larger than the other kinds.
class SplatSteps {
 public:
  /// No steps.
  SplatSteps() noexcept = default;
  /// The steps of `each`.
  SplatSteps(Traversal each);  // NOLINT(google-explicit-constructor): reads like a Traversal
  /// A copy of the steps of `other`.
  SplatSteps(const SplatSteps& other);
  SplatSteps(SplatSteps&&) noexcept = default;
  /// Becomes a copy of the steps of `other`.
  SplatSteps& operator=(const SplatSteps& other);
  SplatSteps& operator=(SplatSteps&&) noexcept = default;
  ~SplatSteps() = default;

  /// The steps.
  const Traversal& Get() const;
  /// The steps.
  operator const Traversal&() const { return Get(); }  // NOLINT: reads like a Traversal
  /// The steps.
  const Traversal* operator->() const { return &Get(); }

 private:
  std::unique_ptr<const Traversal> steps_;  // null for none
};

/// A splat step `[*]` with the steps applied to each element.
struct TraverseSplat {
  SplatSteps Each;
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
  const Step& GetStep() const { return step_; }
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

static_assert(sizeof(Traverser) <= 56, "a step is a range, a name or key and its kind");

inline Traversal::Traversal() noexcept : steps_(Heap()) {}
inline Traversal::Traversal(std::pmr::memory_resource* mem) noexcept : steps_(mem) {}
inline Traversal::Traversal(const Traversal& other) : steps_(other.steps_, Heap()) {}
inline Traversal::Traversal(Traversal&& other) noexcept : steps_(std::move(other.steps_), Heap()) {}
inline std::size_t Traversal::size() const { return steps_.size(); }
inline bool Traversal::empty() const { return steps_.empty(); }
inline const Traverser& Traversal::operator[](std::size_t i) const { return steps_[i]; }
inline Traversal::StepList::const_iterator Traversal::begin() const { return steps_.begin(); }
inline Traversal::StepList::const_iterator Traversal::end() const { return steps_.end(); }

/// An absolute traversal cut into its root step and the relative rest.
struct TraversalSplit {
  Traversal Abs;
  Traversal Rel;

  /// The root name of `Abs`; aborts when `Abs` is relative.
  const StepName& RootName() const { return Abs.RootName(); }
  /// `Abs` followed by `Rel`.
  Traversal Join() const;
};

/// The steps of absolute `abs` followed by those of relative `rel`; aborts otherwise.
Traversal TraversalJoin(const Traversal& abs, const Traversal& rel);

}  // namespace ovpolicy::vyr
