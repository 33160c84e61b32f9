/*
 * Turns the or-ed permission bits into the separate flags of a parameter, and marks each
 * specification as pure before it becomes a function, whatever value its caller had set.
 */
#include "stdlib/param.h"

#include <utility>

namespace ovpolicy::stdlib {

value::Parameter Param(std::string name, value::ValueType t, std::uint8_t allow,
                       std::string description) {
  value::Parameter p;
  p.Name = std::move(name);
  p.Description = std::move(description);
  p.Type = std::move(t);
  p.AllowNull = (allow & kNull) != 0;
  p.AllowUnknown = (allow & kUnknown) != 0;
  p.AllowDynamicType = (allow & kDynamic) != 0;
  p.AllowMarked = (allow & kMarks) != 0;
  return p;
}

FunctionPtr MakeRow(value::FunctionSpec spec) {
  spec.Pure = true;
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::stdlib
