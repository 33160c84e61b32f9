#include "vyr/traversal.h"

#include <iterator>

#include "errors/fatal.h"

namespace ovpolicy::vyr {

Traversal::Traversal(std::initializer_list<Traverser> steps) : steps_(steps, Heap()) {}

Traversal::Traversal(std::vector<Traverser> steps)
    : steps_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()), Heap()) {}

Traversal::Traversal(StepList steps) : steps_(std::move(steps), Heap()) {}

Traversal::Traversal(StepList steps, std::pmr::memory_resource* mem) : steps_(std::move(steps), mem) {}

Traversal::Traversal(const Traversal& other, std::pmr::memory_resource* mem) : steps_(other.steps_, mem) {}

bool Traversal::IsRelative() const { return steps_.empty() || steps_.front().AsRoot() == nullptr; }

const std::string& Traversal::RootName() const {
  if (IsRelative()) errors::Fatal("can't use RootName on a relative traversal");
  return steps_.front().AsRoot()->Name;
}

vyr::Range Traversal::SourceRange() const {
  if (steps_.empty()) return vyr::Range{};
  return RangeBetween(steps_.front().SourceRange(), steps_.back().SourceRange());
}

TraversalSplit Traversal::SimpleSplit() const {
  if (IsRelative()) errors::Fatal("can't use SimpleSplit on a relative traversal");
  TraversalSplit split;
  split.Abs = Traversal({steps_.front()});
  split.Rel = Traversal(StepList(steps_.begin() + 1, steps_.end(), Heap()));
  return split;
}

vyr::Range Traverser::SourceRange() const {
  return std::visit([](const auto& s) { return s.SrcRange; }, step_);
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
