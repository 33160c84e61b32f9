// The plain error value of host-name handling: the shared lower-layer error type.
#pragma once

#include "errors/error.h"

namespace ovpolicy::svchost {

using errors::Error;
using errors::Result;

}  // namespace ovpolicy::svchost
