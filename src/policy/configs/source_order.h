// Attributes of a body in the order they are written.
#pragma once

#include <memory>
#include <vector>

#include "vyr/body.h"

namespace ovpolicy::policy::configs {

/// The attributes of `attrs` in source order (by start offset; ties by name).
std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs);

}  // namespace ovpolicy::policy::configs
