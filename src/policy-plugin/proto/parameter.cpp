/*
 * Converts a protocol parameter to the value library's own, failing only when its type text does
 * not parse.
 */
#include "policy-plugin/proto/parameter.h"

#include "value/type_json.h"

namespace ovpolicy::policy_plugin::proto {

value::Expected<value::Parameter> ToFunctionParameter(const protocol::FunctionParameter& p) {
  value::Expected<value::ValueType> t = value::TypeFromJson(p.type());
  if (!t) return t.error();
  // Values go by position; swapping two of the bool flags would still compile.
  return value::Parameter{p.name(),        p.description(),   std::move(t).value(),
                          p.allow_null(),  p.allow_unknown(), p.allow_dynamic(),
                          p.allow_marked()};
}

}  // namespace ovpolicy::policy_plugin::proto
