// Protocol parameters as the value library's function parameters.
#pragma once

#include "plugin.pb.h"
#include "value/error.h"
#include "value/function.h"

namespace ovpolicy::policy_plugin::proto {

/// The value-library parameter of `p`: its name, description, the type read from its type JSON
/// and the four permissions; the type reader's error when `type` is no type.
value::Expected<value::Parameter> ToFunctionParameter(const protocol::FunctionParameter& p);

}  // namespace ovpolicy::policy_plugin::proto
