// The plain error value of version and constraint parsing: the shared lower-layer error type.
#pragma once

#include "errors/error.h"

namespace ovpolicy::versioning {

using errors::Error;
using errors::Result;

}  // namespace ovpolicy::versioning
