/*
 * Builds, splits and joins traversals and tells where they lie in the source. Steps are kept in a
 * list tied to a memory resource: the shared heap one, unless the caller passes another to the
 * constructors that take it. An empty traversal counts as relative, and operations that need a
 * root end in a fatal error without one. Splat steps own a nested traversal, held by pointer and
 * copied in depth.
 */
#include "vyr/traversal.h"

#include <cstddef>
#include <iterator>
#include <new>

#include "errors/fatal.h"

namespace ovpolicy::vyr {
namespace {

// The heap as a memory resource. The library's own one takes the aligned operator new for
// every request, which costs more than the plain one that the usual alignments need.
class HeapMemory final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    // Deallocation repeats this test on the same alignment, because memory from the plain operator
    // new must not go to the aligned delete, nor the reverse.
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t, std::size_t align) noexcept override {
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t(align));
    }
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    // Identity is enough, as Heap hands out a single instance. Lists that both use it compare
    // equal and can pass their buffer on.
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* Traversal::Heap() noexcept {
  // Never destroyed, so that traversals in static objects may still free their steps at exit.
  static HeapMemory* const heap = new HeapMemory();
  return heap;
}

Traversal::Traversal(std::initializer_list<Traverser> steps) : steps_(steps, Heap()) {}

Traversal::Traversal(std::vector<Traverser> steps)
    : steps_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()), Heap()) {
}

// A list already on the heap resource gives up its buffer; one from another resource has its steps
// moved one by one into new heap memory.
Traversal::Traversal(StepList steps) : steps_(std::move(steps), Heap()) {}

Traversal::Traversal(StepList steps, std::pmr::memory_resource* mem)
    : steps_(std::move(steps), mem) {}

Traversal::Traversal(const Traversal& other, std::pmr::memory_resource* mem)
    : steps_(other.steps_, mem) {}

bool Traversal::IsRelative() const { return steps_.empty() || steps_.front().AsRoot() == nullptr; }

const StepName& Traversal::RootName() const {
  if (IsRelative()) errors::Fatal("can't use RootName on a relative traversal");
  return steps_.front().AsRoot()->Name;
}

vyr::Range Traversal::SourceRange() const {
  // An empty list has no first or last step to read, so it gets the default range.
  if (steps_.empty()) return vyr::Range{};
  return RangeBetween(steps_.front().SourceRange(), steps_.back().SourceRange());
}

TraversalSplit Traversal::SimpleSplit() const {
  if (IsRelative()) errors::Fatal("can't use SimpleSplit on a relative traversal");
  TraversalSplit split;
  split.Abs = Traversal({steps_.front()});
  // For steps a, b, c the root a goes to Abs and b, c to Rel. With the root alone Rel is empty,
  // which still counts as relative, so Join accepts it.
  split.Rel = Traversal(StepList(steps_.begin() + 1, steps_.end(), Heap()));
  return split;
}

vyr::Range Traverser::SourceRange() const {
  return std::visit([](const auto& s) { return s.SrcRange; }, step_);
}

// No steps are stored as null, which spares an allocation; Get turns null back into an empty
// traversal.
SplatSteps::SplatSteps(Traversal each)
    : steps_(each.empty() ? nullptr : std::make_unique<const Traversal>(std::move(each))) {}

SplatSteps::SplatSteps(const SplatSteps& other)
    : steps_(other.steps_ == nullptr ? nullptr : std::make_unique<const Traversal>(*other.steps_)) {
}

SplatSteps& SplatSteps::operator=(const SplatSteps& other) {
  // The full copy is built before anything here changes, so a failed allocation leaves the present
  // steps intact.
  if (this != &other) *this = SplatSteps(other);
  return *this;
}

const Traversal& SplatSteps::Get() const {
  // Never destroyed, so that steps read during exit stay valid.
  static const Traversal* const none = new Traversal();
  return steps_ != nullptr ? *steps_ : *none;
}

Traversal TraversalSplit::Join() const { return TraversalJoin(Abs, Rel); }

Traversal TraversalJoin(const Traversal& abs, const Traversal& rel) {
  if (abs.IsRelative()) errors::Fatal("first argument to TraversalJoin must be absolute");
  if (!rel.IsRelative()) errors::Fatal("second argument to TraversalJoin must be relative");
  Traversal::StepList steps(Traversal::Heap());
  steps.reserve(abs.size() + rel.size());
  steps.insert(steps.end(), abs.begin(), abs.end());
  steps.insert(steps.end(), rel.begin(), rel.end());
  return Traversal(std::move(steps));
}

}  // namespace ovpolicy::vyr
