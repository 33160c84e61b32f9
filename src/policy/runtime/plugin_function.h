// The function-table row through which expressions call one function of a policy plugin.
#pragma once

#include <memory>
#include <string>

#include "policy/plugins/function.h"
#include "policy/plugins/plugin.h"
#include "trace/context.h"
#include "value/function.h"

// Thread-safety: a row is immutable once made, safe to share; its calls may come from any thread of
// the walk.
namespace ovpolicy::policy::runtime {

/// A function with `fn`'s signature whose calls go to `plugin`'s function `name` (with the
/// computed return type, the parameter types and the variadic type) under `EvalCtx`.
std::shared_ptr<const value::Function> PluginFunction(const trace::Context& evalCtx,
                                                      plugins::PluginPtr plugin,
                                                      const std::string& name,
                                                      const plugins::Function& fn);

}  // namespace ovpolicy::policy::runtime
