// The attributes of an all-attributes body in the order they stand in the file.
#pragma once

#include <memory>
#include <vector>

#include "vyr/body.h"

namespace ovpolicy::test::configs {

/// The attributes of `attrs` ordered by where they start in the file, then by name.
std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs);

}  // namespace ovpolicy::test::configs
