/*
 * Orders marks and keeps sets of them as sorted vectors without repeats behind a shared pointer.
 * The vector constructor establishes that order, and lookup, union and equality depend on it. A
 * null pointer is the one form of the empty set. A stored vector is not changed after it is built,
 * so copies and unions can share it.
 */
#include "value/marks.h"

#include <algorithm>

namespace ovpolicy::value {

const MarkKind kValueMark("lang.");

std::string Mark::DebugString() const {
  std::string out(kind_->Prefix());
  out += text_;
  return out;
}

// Distinct kinds never compare equal here, even with one prefix and one text, which keeps this
// order in agreement with `operator==`.
std::strong_ordering Mark::operator<=>(const Mark& other) const {
  if (kind_ != other.kind_) {
    int c = kind_->Prefix().compare(other.kind_->Prefix());
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // Distinct kinds with one prefix: fall back to the object address for a total order.
    return std::less<const MarkKind*>()(kind_, other.kind_) ? std::strong_ordering::less
                                                            : std::strong_ordering::greater;
  }
  int c = text_.compare(other.text_);
  if (c == 0) return std::strong_ordering::equal;
  return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

const Mark& SensitiveMark() {
  // Built on the first call; later calls return the same object.
  static const Mark m(kValueMark, "Sensitive");
  return m;
}

MarkSet::MarkSet(std::initializer_list<Mark> marks) : MarkSet(std::vector<Mark>(marks)) {}

MarkSet::MarkSet(std::vector<Mark> marks) {
  if (marks.empty()) return;
  // `std::unique` drops only neighbouring repeats, so the sort has to come first.
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  items_ = std::make_shared<const std::vector<Mark>>(std::move(marks));
}

bool MarkSet::Contains(const Mark& m) const {
  if (!items_) return false;
  return std::binary_search(items_->begin(), items_->end(), m);
}

MarkSet MarkSet::Union(const MarkSet& other) const {
  // Both null cases leave before the pointers are dereferenced below.
  if (other.items_ == nullptr || other.items_ == items_) return *this;
  if (items_ == nullptr) return other;
  if (std::includes(items_->begin(), items_->end(), other.items_->begin(), other.items_->end())) {
    return *this;
  }
  if (std::includes(other.items_->begin(), other.items_->end(), items_->begin(), items_->end())) {
    return other;
  }
  std::vector<Mark> out;
  out.reserve(items_->size() + other.items_->size());
  // Merging two sorted sets without repeats gives another, so the result is stored directly
  // without a second sort.
  std::set_union(items_->begin(), items_->end(), other.items_->begin(), other.items_->end(),
                 std::back_inserter(out));
  MarkSet r;
  r.items_ = std::make_shared<const std::vector<Mark>>(std::move(out));
  return r;
}

MarkSet MarkSet::Without(const Mark& m) const {
  // Leaving here when `m` is absent also guarantees that `items_` is not null in the loop.
  if (!Contains(m)) return *this;
  std::vector<Mark> out;
  for (const Mark& x : *items_) {
    if (!(x == m)) out.push_back(x);
  }
  // Goes through the constructor so that removing the last mark gives the null form, not an empty
  // vector.
  return MarkSet(std::move(out));
}

std::span<const Mark> MarkSet::Items() const {
  if (!items_) return {};
  return *items_;
}

bool MarkSet::operator==(const MarkSet& other) const {
  if (items_ == other.items_) return true;
  // A stored vector is never empty, so null against non-null means different contents.
  if (!items_ || !other.items_) return false;
  return *items_ == *other.items_;
}

std::string MarkSet::DebugString() const {
  std::string out = "{";
  bool first = true;
  for (const Mark& m : Items()) {
    if (!first) out += ", ";
    first = false;
    out += m.DebugString();
  }
  out += '}';
  return out;
}

}  // namespace ovpolicy::value
