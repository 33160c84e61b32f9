// A value together with the diagnostics of producing it.
#pragma once

// Thread-safety: immutable; safe to share.

#include "value/typed_value.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::vyr {

/// What evaluation-time operations return: a value (an unknown of the dynamic type after an
/// error) and the diagnostics gathered while producing it, in order.
struct [[nodiscard]] ValueResult {
  value::TypedValue Value;
  vyr::Diagnostics Diags;
};

}  // namespace ovpolicy::vyr
