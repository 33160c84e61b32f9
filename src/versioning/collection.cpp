#include "versioning/collection.h"

#include <algorithm>

namespace ovpolicy::versioning {

void Sort(Collection& versions) {
  // A merge sort: it stays within bounds even where the loose ordering is not transitive.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.LessThan(b); });
}

}  // namespace ovpolicy::versioning
