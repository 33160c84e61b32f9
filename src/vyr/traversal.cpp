#include "vyr/traversal.h"

#include "errors/fatal.h"

namespace ovpolicy::vyr {

Traversal::Traversal(std::vector<Traverser> steps) : steps_(std::move(steps)) {}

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
  split.Rel = Traversal(std::vector<Traverser>(steps_.begin() + 1, steps_.end()));
  return split;
}

vyr::Range Traverser::SourceRange() const {
  return std::visit([](const auto& s) { return s.SrcRange; }, step_);
}

Traversal TraversalSplit::Join() const { return TraversalJoin(Abs, Rel); }

Traversal TraversalJoin(const Traversal& abs, const Traversal& rel) {
  if (abs.IsRelative()) errors::Fatal("first argument to TraversalJoin must be absolute");
  if (!rel.IsRelative()) errors::Fatal("second argument to TraversalJoin must be relative");
  std::vector<Traverser> steps(abs.begin(), abs.end());
  steps.insert(steps.end(), rel.begin(), rel.end());
  return Traversal(std::move(steps));
}

}  // namespace ovpolicy::vyr
