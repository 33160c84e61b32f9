// A list of versions that sorts in ascending order.
#pragma once

#include <vector>

#include "versioning/version.h"

namespace ovpolicy::versioning {

/// Versions in the order Sort leaves them.
using Collection = std::vector<Version>;

/// Sorts a collection ascending with LessThan as its order (the order of equal versions is not
/// promised).
void Sort(Collection& versions);

}  // namespace ovpolicy::versioning
