/*
 * Wraps a plugin function as a value::Function whose Impl closure forwards each call to
 * ExecuteFunction. The closure holds its own copies of the context, name and types together with
 * the plugin pointer, so a call never reads fn again.
 */
#include "policy/runtime/plugin_function.h"

#include <optional>
#include <utility>
#include <vector>

namespace ovpolicy::policy::runtime {

std::shared_ptr<const value::Function> PluginFunction(const trace::Context& evalCtx,
                                                      plugins::PluginPtr plugin,
                                                      const std::string& name,
                                                      const plugins::Function& fn) {
  // The closure needs just the types; the full parameters go into the spec.
  std::vector<value::ValueType> paramTypes;
  paramTypes.reserve(fn.Params.size());
  for (const value::Parameter& p : fn.Params) paramTypes.push_back(p.Type);
  std::optional<value::ValueType> varType;
  if (fn.VarParam) varType = fn.VarParam->Type;
  value::FunctionSpec spec;
  spec.Description = fn.Description;
  spec.Params = fn.Params;
  spec.VarParam = fn.VarParam;
  spec.ReturnType = fn.Type;
  spec.Impl = [evalCtx, plugin = std::move(plugin), name, paramTypes = std::move(paramTypes),
               varType = std::move(varType)](
                  std::span<const value::TypedValue> args, const value::ValueType& ret,
                  const value::CallInfo&) -> value::Expected<value::TypedValue, value::CallError> {
    auto r = plugin->ExecuteFunction(evalCtx, name, ret, paramTypes, varType, args);
    // A failed plugin call becomes a plain call error that carries over the message text alone.
    if (!r) return value::CallError::Plain(r.error().Message());
    return std::move(*r);
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::runtime
